#include "http/ascii_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// Digits alone between blanks and tabs; a count past the largest stays at it.
TEST(ReadDecimalCount, ReadsDigitsAndSaturates) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"0", 0},
      {"120", 120},
      {" \t42\t ", 42},
      {"007", 7},
      {"18446744073709551615", kLargest},
      {"18446744073709551616", kLargest},
      {"99999999999999999999999999", kLargest},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"+5", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"5\r", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadDecimalCount(c.text), c.count);
  }
}

TEST(HexDigitValue, ReadsEitherCaseAndRefusesTheRest) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\xff'}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(HexDigitValue(c), -1);
  }
}

}  // namespace
