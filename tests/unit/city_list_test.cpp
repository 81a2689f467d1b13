// The city list and its file, on every platform.

#include <gtest/gtest.h>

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

using CityListFileBasics = CityListDirectory;

TEST_F(CityListFileBasics, RunWithoutRecordsWritesTheHeaderAlone) {
  ASSERT_FALSE(WriteCityList(StartCityList()));
  EXPECT_EQ(Read("CLcitylist.csv"), kHeader);
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(CityListFileBasics, LongerEarlierFileIsReplacedWhole) {
  Write("CLcitylist.csv", std::string(100000, 'o'));
  CityListText list = StartCityList();
  AppendCityRecord(list, "AR", "Argentina", "Default", "https://buenosaires.craigslist.org/");
  ASSERT_FALSE(WriteCityList(list));
  EXPECT_EQ(Read("CLcitylist.csv"), list);
  EXPECT_TRUE(list.ends_with("\"\r\n"));
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

TEST_F(CityListFileBasics, DirectoryOfThatNameStaysAndFails) {
  std::filesystem::create_directory("CLcitylist.csv");
  Write("CLcitylist.csv/inside", "kept");
  EXPECT_EQ(WriteCityList(StartCityList()), std::errc::is_a_directory);
  EXPECT_EQ(Read("CLcitylist.csv/inside"), "kept");
  EXPECT_EQ(Names(), std::vector<std::string>{"CLcitylist.csv"});
}

}  // namespace
