#include "pagereading/answer_head.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace {

constexpr std::size_t npos = std::string_view::npos;

TEST(AnswerHead, FindsAHeaderOnlyAtALineStart) {
  constexpr std::string_view kAnswer =
      "Location: /first\r\n"           // 0
      "X-Note: location: inside\r\n"   // 18
      "LOCATION: /second\n"            // 44
      "xlocation: /not-a-line-start";  // 62
  struct Case {
    std::size_t from;
    std::size_t found;
  } cases[] = {
      {0, 0},      // the answer's first byte starts a line
      {1, 44},     // from inside a line: the next line start, a value's "location:" passed over
      {44, 44},    // from a line start: that line itself
      {45, npos},  // after the last match
      {kAnswer.size(), npos},
      {kAnswer.size() + 1, npos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindHeaderAtLineStart(kAnswer, "location:", c.from), c.found) << "from " << c.from;
  }
}

TEST(AnswerHead, HeaderValueIsTheFirstOneTrimmed) {
  EXPECT_EQ(
      HeaderValue("HTTP/1.0 302 Found\r\nlocation: \t/a b\t \r\nLocation: /b\r\n", "location:"),
      "/a b");
  EXPECT_EQ(HeaderValue("HTTP/1.0 302 Found\r\nLocation: \t \r\n", "location:"), "");
  EXPECT_EQ(HeaderValue("HTTP/1.0 302 Found\r\nLocation:", "location:"), "");
  EXPECT_EQ(HeaderValue("HTTP/1.0 302 Found\r\nX-Location: /a\r\n", "location:"), std::nullopt);
}

TEST(AnswerHead, CaseFreeCompareTouchesOnlyAsciiLetters) {
  EXPECT_TRUE(SameIgnoringCase("Geo.Example.ORG", "geo.example.org"));
  EXPECT_FALSE(SameIgnoringCase("geo.example.or", "geo.example.org"));
  EXPECT_FALSE(SameIgnoringCase("\xC9", "\xE9"));  // Latin-1 É and é are other bytes
  EXPECT_FALSE(SameIgnoringCase("[", "{"));        // 0x20 apart, but no letters
  EXPECT_TRUE(StartsWithIgnoringCase("Content-LENGTH: 5", "content-length:"));
  EXPECT_FALSE(StartsWithIgnoringCase("Content-Length", "content-length:"));
}

}  // namespace
