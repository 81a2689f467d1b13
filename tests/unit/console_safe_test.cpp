#include "console/console_safe.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(ConsoleSafe, ShowsEveryControlCharacterAsAQuestionMark) {
  const std::array<std::string, 2> cases[] = {
      {"plain text", "plain text"},
      {"a\x1b[2J\x07z\x7F\r\n\t", "a?[2J?z????"},
      {"\xC2\x80|\xC2\x9B|\xC2\x9F|\xC2\xA0", "?|?|?|\xC2\xA0"},  // C1 in UTF-8; NBSP stays
      {"\x9B"
       "31m \x9D|\x80|\x9F",
       "?31m ?|?|?"},  // raw C1 bytes
      {"Z\xC3\xBC"
       "rich S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Z\xC3\xBC"
       "rich S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xE2\x80\x9C"
       "quoted\xE2\x80\x9D",
       "\xE2\x80\x9C"
       "quoted\xE2\x80\x9D"},  // 0x80, 0x9C, 0x9D as continuations
      {"\xC0\x9B|\xE0\x80\x9B|\xED\xA0\x80|\xF4\x90\x80\x80", "\xC0?|\xE0??|\xED\xA0?|\xF4???"},
      {"\xC3", "\xC3"},          // cut-off sequence at the end: not a C1 byte, kept
      {"\xA9\xFF", "\xA9\xFF"},  // other stray bytes stay
      {"s\x84o", "s?o"},         // a lone 0x84 is no valid UTF-8
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ConsoleSafe(text), expected) << testing::PrintToString(text);
  }
}

}  // namespace
