#include "run/run_text.h"

#include <gtest/gtest.h>

namespace {

TEST(LowerCase, FoldsAsciiAndTheSevenCodePage437Capitals) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"AD", "ad"},
      {"Y", "y"},
      {"y", "y"},
      {"", ""},
      {"Mixed 123 Case!", "mixed 123 case!"},
      {"\x80\x8E\x8F\x90\x99\x9A\xA5", "\x87\x84\x86\x82\x94\x81\xA4"},
      // Small letters of the pairs, Windows-1252 capitals and the rest stay.
      {"\x87\x84\xC4\xC9\xDE\xFF", "\x87\x84\xC4\xC9\xDE\xFF"},
      {std::string("\0Z", 2), std::string("\0z", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(LowerCase(c.in), c.out) << c.in;
}

TEST(LowerCase, OnlyYFoldsToY) {
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(LowerCase(one) == "y", b == 'y' || b == 'Y') << b;
  }
}

TEST(NumberText, PlainDecimal) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(9), "9");
  EXPECT_EQ(NumberText(10), "10");
  EXPECT_EQ(NumberText(99), "99");
  EXPECT_EQ(NumberText(100), "100");
  EXPECT_EQ(NumberText(246), "246");
  EXPECT_EQ(NumberText(-5), "-5");
  EXPECT_EQ(NumberText(INT32_MIN), "-2147483648");
}

}  // namespace
