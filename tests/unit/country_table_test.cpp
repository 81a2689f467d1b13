#include "run/country_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The table as listed independently, one item per line, in UTF-8.
std::vector<std::string> ListedItems() {
  std::ifstream listing(TEST_DATA_DIR "/country_table.txt", std::ios::binary);
  std::vector<std::string> items;
  for (std::string line; std::getline(listing, line);) items.push_back(line);
  return items;
}

TEST(CountryTable, EveryItemMatchesTheListingByteForByte) {
  const std::vector<std::string> listed = ListedItems();
  ASSERT_EQ(listed.size(), 246u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(GetCountryItem(static_cast<std::int32_t>(i + 1)), listed[i]) << "item " << i + 1;
  }
}

TEST(CountryTable, IndexRules) {
  EXPECT_EQ(GetCountryItem(0), "246");
  EXPECT_EQ(GetCountryItem(-5), "246");
  EXPECT_EQ(GetCountryItem(INT32_MIN), "246");
  EXPECT_EQ(GetCountryItem(1), "AD Andorra");
  EXPECT_EQ(GetCountryItem(75), "GB United Kingdom");
  EXPECT_EQ(GetCountryItem(76), "UK United Kingdom");
  EXPECT_EQ(GetCountryItem(246), "ZW Zimbabwe");
  EXPECT_EQ(GetCountryItem(247), "");
  EXPECT_EQ(GetCountryItem(INT32_MAX), "");
}

// Names from the pages are UTF-8, so the table's one accent is UTF-8 too: one encoding per file.
TEST(CountryTable, AccentIsUtf8) {
  EXPECT_EQ(GetCountryItem(26), "BL Saint Barth\xC3\xA9lemy");
}

TEST(CountryTable, ItemsAreCodeBlankName) {
  for (std::int32_t n = 1; n <= 246; ++n) {
    const std::string item = GetCountryItem(n);
    SCOPED_TRACE(item);
    ASSERT_GE(item.size(), 7u);
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(item[0])));
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(item[1])));
    EXPECT_EQ(item[2], ' ');
    EXPECT_NE(item.back(), ' ');
    EXPECT_EQ(item.find_first_of("\"\t\r\n"), std::string::npos);
  }
}

}  // namespace
