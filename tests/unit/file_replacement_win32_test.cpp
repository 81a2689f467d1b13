// The city list file on Windows: what the system refuses, and a file that another program holds.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "city_list_file_fixture.h"
#include "citylist/city_list.h"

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

// Holds a file open as an editor does that shares nothing.
class HeldFile {
 public:
  explicit HeldFile(const char* name)
      : handle_(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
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
  std::error_code failure = WriteCityList(StartCityList());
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
  std::error_code failure = WriteCityList(StartCityList());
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
  std::error_code failure = WriteCityList(StartCityList());
  lets_go.join();
  EXPECT_FALSE(failure) << failure.message();
  EXPECT_EQ(Read("CLcitylist.csv"), kHeader);
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

}  // namespace
