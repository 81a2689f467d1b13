// The city list file on Windows: what the system refuses, and a file that another program holds.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "city_list_file_fixture.h"
#include "citylist/city_list.h"
#include "citylist/file_replacement.h"

namespace {

using namespace std::chrono_literals;

// The system's own text for an error, as a user would read it, without its line end.
std::string SystemMessage(DWORD error) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

// Holds a file open as an editor does that shares nothing, or only what sharing says.
class HeldFile {
 public:
  explicit HeldFile(const char* name, DWORD sharing = 0)
      : handle_(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldFile() { Release(); }
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (held()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

using Win32CityListFile = CityListDirectory;

// Windows itself refuses to move over a read-only file; Wine would replace it.
TEST_F(Win32CityListFile, ReadOnlyEarlierFileStaysAndFails) {
  Write("CLcitylist.csv", "earlier");
  SetFileAttributesA("CLcitylist.csv", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(CheckCityListFile(kListName), std::errc::permission_denied);
  std::error_code failure = WriteCityList(StartCityList(), kListName);
  EXPECT_EQ(failure, std::errc::permission_denied);
  EXPECT_EQ(failure.message(), SystemMessage(ERROR_ACCESS_DENIED));
  SetFileAttributesA("CLcitylist.csv", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Read("CLcitylist.csv"), "earlier");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(Win32CityListFile, FileHeldOpenWithoutSharingIsReportedAfterABriefWait) {
  Write("CLcitylist.csv", "earlier");
  HeldFile editor("CLcitylist.csv");
  ASSERT_TRUE(editor.held());
  EXPECT_EQ(CheckCityListFile(kListName), std::errc::device_or_resource_busy);
  std::error_code failure = WriteCityList(StartCityList(), kListName);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure, std::errc::device_or_resource_busy);
  EXPECT_EQ(failure.message(), SystemMessage(ERROR_SHARING_VIOLATION));
  editor.Release();
  EXPECT_EQ(Read("CLcitylist.csv"), "earlier");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(Win32CityListFile, FileHeldOnlyForAMomentIsReplaced) {
  Write("CLcitylist.csv", "earlier");
  HeldFile scanner("CLcitylist.csv");
  ASSERT_TRUE(scanner.held());
  std::thread lets_go([&] {
    std::this_thread::sleep_for(200ms);
    scanner.Release();
  });
  std::error_code failure = WriteCityList(StartCityList(), kListName);
  lets_go.join();
  EXPECT_FALSE(failure) << failure.message();
  EXPECT_EQ(Read("CLcitylist.csv"), kHeader);
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

// A program that lets others read and write the file but not delete or rename it lets the new
// file be written and then keeps it from its place; a fatal end in that moment removes it.
TEST_F(Win32CityListFile, FatalEndWhileTheMoveWaitsRemovesTheTemporaryFile) {
  Write("CLcitylist.csv", "earlier");
  HeldFile reader("CLcitylist.csv", FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(reader.held());
  std::error_code failure;
  std::thread replacing([&] { failure = WriteCityList(StartCityList(), kListName); });
  // Waits until the new file stands complete beside the earlier one; its size tells, since
  // opening it to read would itself keep it from its place.
  auto complete = [&] {
    for (const std::string& name : Names()) {
      std::error_code ignored;
      if (name != "CLcitylist.csv" && std::filesystem::file_size(name, ignored) == kHeader.size()) {
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!complete() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(complete()) << "the new file waits beside the earlier one";
  RemoveTemporaryFileAtFatalEnd();
  // A removal that meets the move's own brief hold of the file completes when the hold ends, a
  // moment later; the move itself would give up and remove the file only after a second.
  const auto removed_by = std::chrono::steady_clock::now() + 300ms;
  while (Names().size() > 1 && std::chrono::steady_clock::now() < removed_by) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
  replacing.join();
  EXPECT_TRUE(failure);
  reader.Release();
  EXPECT_EQ(Read("CLcitylist.csv"), "earlier");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

}  // namespace
