#include "citylist/city_list.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "\"CountryCode\",\"CountryName\",\"CityName\",\"CityURL\"\r\n";

TEST(CityList, HeaderAndRecordLines) {
  CityListText list = StartCityList();
  EXPECT_EQ(list, kHeader);
  EXPECT_EQ(list.size(), 50u);

  AppendCityRecord(list, "GB", "United Kingdom", "Default", "https://london.craigslist.org/");
  AppendCityRecord(list, "BO", "Bolivia, Plurinational State of", "La Paz", "u");
  AppendCityRecord(list, "BL", "Saint Barth\xC3\xA9lemy", "", "");
  AppendCityRecord(list, "XX", "Quote\"land", "say \"hi\"", "\"");
  AppendCityRecord(list, "XX", "Lines", "a\r\nb", "c\nd");
  EXPECT_EQ(list, std::string(kHeader) +
                      "\"GB\",\"United Kingdom\",\"Default\",\"https://london.craigslist.org/\"\r\n"
                      "\"BO\",\"Bolivia, Plurinational State of\",\"La Paz\",\"u\"\r\n"
                      "\"BL\",\"Saint Barth\xC3\xA9lemy\",\"\",\"\"\r\n"
                      "\"XX\",\"Quote\"\"land\",\"say \"\"hi\"\"\",\"\"\"\"\r\n"
                      "\"XX\",\"Lines\",\"a\r\nb\",\"c\nd\"\r\n");
}

// Runs the tests in a directory of their own, the current directory of WriteCityList.
class CityListFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "citylist-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(directory_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(directory_);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Names in the directory: a failed write must leave no temporary file behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Runs write as a user whom file permissions bind: as nobody when the tests run as root.
  // Gives the condition that stopped it, if any.
  std::error_code WriteUnprivileged(const CityListText& list) {
    if (geteuid() != 0) return WriteCityList(list);
    constexpr uid_t kNobody = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(directory_)) {
      EXPECT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(chown(directory_.c_str(), kNobody, kNobody), 0);
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
      const int error = WriteCityList(list).value();
      [[maybe_unused]] ssize_t ignored = write(pipe_fds[1], &error, sizeof error);
      _exit(error == 0 ? 0 : 1);
    }
    close(pipe_fds[1]);
    int error = 0;
    ssize_t got = read(pipe_fds[0], &error, sizeof error);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become nobody";
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof error));
    return {error, std::system_category()};
  }

  std::string directory_;
  fs::path previous_;
};

TEST_F(CityListFile, RunWithoutRecordsWritesTheHeaderAlone) {
  ASSERT_FALSE(WriteCityList(StartCityList()));
  EXPECT_EQ(Read("CLcitylist.csv"), kHeader);
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(CityListFile, LongerEarlierFileIsReplacedWhole) {
  Write("CLcitylist.csv", std::string(100000, 'o'));
  fs::permissions("CLcitylist.csv", fs::perms(0640));
  CityListText list = StartCityList();
  AppendCityRecord(list, "AR", "Argentina", "Default", "https://buenosaires.craigslist.org/");
  ASSERT_FALSE(WriteCityList(list));
  EXPECT_EQ(Read("CLcitylist.csv"), list);
  EXPECT_TRUE(list.ends_with("\"\r\n"));
  EXPECT_EQ(fs::status("CLcitylist.csv").permissions(), fs::perms(0640));
}

TEST_F(CityListFile, SymbolicLinkIsWrittenThrough) {
  fs::create_directory("elsewhere");
  Write("elsewhere/list.csv", "earlier");
  fs::create_symlink("elsewhere/list.csv", "CLcitylist.csv");
  ASSERT_FALSE(WriteCityList(StartCityList()));
  EXPECT_TRUE(fs::is_symlink("CLcitylist.csv"));
  EXPECT_EQ(Read("elsewhere/list.csv"), kHeader);
}

TEST_F(CityListFile, DirectoryOfThatNameStaysAndFails) {
  fs::create_directory("CLcitylist.csv");
  Write("CLcitylist.csv/inside", "kept");
  EXPECT_EQ(WriteCityList(StartCityList()), std::errc::is_a_directory);
  EXPECT_EQ(Read("CLcitylist.csv/inside"), "kept");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(CityListFile, ReadOnlyEarlierFileStaysAndFails) {
  Write("CLcitylist.csv", "earlier");
  fs::permissions("CLcitylist.csv", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(WriteUnprivileged(StartCityList()), std::errc::permission_denied);
  EXPECT_EQ(Read("CLcitylist.csv"), "earlier");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(CityListFile, DirectoryWithoutWritePermissionStaysAndFails) {
  Write("CLcitylist.csv", "earlier");
  fs::permissions(directory_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(WriteUnprivileged(StartCityList()), std::errc::permission_denied);
  EXPECT_EQ(Read("CLcitylist.csv"), "earlier");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

}  // namespace
