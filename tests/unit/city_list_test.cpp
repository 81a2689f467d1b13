// The city list and its file, on every platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "city_list_file_fixture.h"
#include "citylist/city_list.h"

namespace {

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

TEST(CityList, RecordBytesAreThoseAppended) {
  const std::array<std::string_view, 4> cases[] = {
      {"GB", "United Kingdom", "Default", "https://london.craigslist.org/"},
      {"XX", "Quote\"land", "say \"hi\"", "\""},
      {"", "", "", ""},
  };
  for (const auto& [code, name, city, url] : cases) {
    CityListText list;
    AppendCityRecord(list, code, name, city, url);
    EXPECT_EQ(CityRecordBytes(code, name, city, url), list.size()) << name;
  }
}

TEST(CityList, RoomForRecordsStopsAtTheBound) {
  constexpr std::size_t kMax = 1000;
  struct Case {
    const char* label;
    std::size_t bytes;
    bool made;
  } cases[] = {
      {"nothing", 0, true},
      {"up to the bound", kMax - kHeader.size(), true},
      {"a byte past it", kMax - kHeader.size() + 1, false},
      {"far past it", std::size_t(-1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CityListText list = StartCityList();
    const CityListText before = list;
    const std::size_t capacity_before = list.capacity();
    EXPECT_EQ(MakeRoomForRecords(list, c.bytes, kMax), c.made);
    EXPECT_EQ(list, before);
    if (c.made) {
      EXPECT_GE(list.capacity(), list.size() + c.bytes);
    } else {
      EXPECT_EQ(list.capacity(), capacity_before) << "nothing is taken for records refused";
    }
  }
}

// However the pages come, the list is never copied once it holds more than a quarter of the
// bound, and its room never exceeds the bound: so it never needs twice its size.
TEST(CityList, RoomGrowsWithoutCopyingALargeList) {
  constexpr std::size_t kMax = std::size_t{4} << 20;
  for (std::size_t page_bytes : {std::size_t{100}, std::size_t{70001}, kMax / 4 - 49, kMax / 3}) {
    SCOPED_TRACE(page_bytes);
    CityListText list = StartCityList();
    for (;;) {
      const char* before = list.data();
      const std::size_t size = list.size();
      if (!MakeRoomForRecords(list, page_bytes, kMax)) break;
      if (list.data() != before) {
        EXPECT_LE(size, kMax / 4) << "a growth copied the list";
      }
      EXPECT_LE(list.capacity(), kMax);
      const char* room = list.data();
      list.append(page_bytes, 'r');
      ASSERT_EQ(list.data(), room) << "the room was made before the records";
    }
    EXPECT_LE(list.size(), kMax);
    EXPECT_GT(list.size() + page_bytes, kMax);
  }
}

using CityListFileBasics = CityListDirectory;

TEST_F(CityListFileBasics, RunWithoutRecordsWritesTheHeaderAlone) {
  ASSERT_FALSE(WriteCityList(StartCityList(), kListName));
  EXPECT_EQ(Read("CLcitylist.csv"), kHeader);
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(CityListFileBasics, CheckOfAWritablePlaceLeavesItAsItWas) {
  EXPECT_FALSE(CheckCityListFile(kListName));
  EXPECT_EQ(Names(), std::vector<std::string>{});
  Write("CLcitylist.csv", "earlier");
  EXPECT_FALSE(CheckCityListFile(kListName));
  EXPECT_EQ(Read("CLcitylist.csv"), "earlier");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(CityListFileBasics, LongerEarlierFileIsReplacedWhole) {
  Write("CLcitylist.csv", std::string(100000, 'o'));
  CityListText list = StartCityList();
  AppendCityRecord(list, "AR", "Argentina", "Default", "https://buenosaires.craigslist.org/");
  ASSERT_FALSE(WriteCityList(list, kListName));
  EXPECT_EQ(Read("CLcitylist.csv"), list);
  EXPECT_TRUE(list.ends_with("\"\r\n"));
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(CityListFileBasics, DirectoryOfThatNameStaysAndFails) {
  std::filesystem::create_directory("CLcitylist.csv");
  Write("CLcitylist.csv/inside", "kept");
  EXPECT_EQ(CheckCityListFile(kListName), std::errc::is_a_directory);
  EXPECT_EQ(WriteCityList(StartCityList(), kListName), std::errc::is_a_directory);
  EXPECT_EQ(Read("CLcitylist.csv/inside"), "kept");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

// A file named by a path goes into the directory the path names, the temporary file with it;
// a directory that is missing, or a name that is a directory, fails and leaves everything as it
// was. The check before a run tells the same, and changes nothing either way.
TEST_F(CityListFileBasics, FileNamedByAPathIsReplacedInItsDirectory) {
  struct Case {
    const char* label;
    std::string name;
    std::error_condition expected;
    std::string written_at;  // relative to the test directory; empty when nothing is written
  } cases[] = {
      {"relative", "lists/cities.csv", {}, "lists/cities.csv"},
      {"absolute", directory_ + "/lists/cities.csv", {}, "lists/cities.csv"},
      {"up and down again", "lists/../cities.csv", {}, "cities.csv"},
      {"in a missing directory", "missing/cities.csv",
       std::make_error_condition(std::errc::no_such_file_or_directory), ""},
      {"a directory", "lists", std::make_error_condition(std::errc::is_a_directory), ""},
      {"a name ending in a separator", "lists/",
       std::make_error_condition(std::errc::is_a_directory), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all("lists");
    std::filesystem::remove("cities.csv");
    std::filesystem::create_directory("lists");
    Write("lists/kept", "kept");
    std::vector<std::string> tree = {"lists", "lists/kept"};
    EXPECT_EQ(CheckCityListFile(c.name).default_error_condition(), c.expected);
    EXPECT_EQ(Tree(), tree);
    EXPECT_EQ(WriteCityList(StartCityList(), c.name).default_error_condition(), c.expected);
    if (!c.written_at.empty()) {
      EXPECT_EQ(Read(c.written_at), kHeader);
      tree.push_back(c.written_at);
      std::sort(tree.begin(), tree.end());
    }
    EXPECT_EQ(Tree(), tree);
  }
}

}  // namespace
