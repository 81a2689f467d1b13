#include "console/console_safe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ConsoleSafeCase {
  const char* label;
  std::string text;
  std::string shown;
};

// Each row is also made safe in parts of one, two and three bytes: a character that starts in a
// part is read whole, so the parts together show what the whole text shows.
TEST(ConsoleSafe, ShowsOnlyValidTextThatCannotControlTheTerminal) {
  const ConsoleSafeCase cases[] = {
      {"plain text", "plain text", "plain text"},
      {"C0 bytes and DEL", "a\x1b[2J\x07z\x7F\r\n\t", "a?[2J?z????"},
      {"C1 in UTF-8; NBSP stays", "\xC2\x80|\xC2\x9B|\xC2\x9F|\xC2\xA0", "?|?|?|\xC2\xA0"},
      {"raw C1 bytes",
       "\x9B"
       "31m \x9D|\x80|\x9F",
       "?31m ?|?|?"},
      {"letters, signs and emoji stay",
       "Saint Barth\xC3\xA9lemy S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C",
       "Saint Barth\xC3\xA9lemy S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C"},
      {"0x80, 0x9C, 0x9D as continuations stay",
       "\xE2\x80\x9C"
       "q\xE2\x80\x9D",
       "\xE2\x80\x9C"
       "q\xE2\x80\x9D"},
      {"bidirectional marks", "a\xD8\x9C|\xE2\x80\x8E|\xE2\x80\x8Fz", "a?|?|?z"},
      {"embeddings and overrides",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
       "cba",
       "?????cba"},
      {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "????"},
      {"their neighbours stay: U+061B, U+200D, U+2029, U+202F, U+2065, U+206A",
       "\xD8\x9B\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xD8\x9B\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"overlong forms", "\xC0\x9B|\xC1\xBF|\xE0\x80\xAE|\xF0\x80\x80\xAF", "??|??|???|????"},
      {"surrogates and above U+10FFFF", "\xED\xA0\x80|\xF4\x90\x80\x80|\xF5\x80", "???|????|??"},
      {"sequences cut short", "\xE2\x82x|\xF0\x9F\x98|\xC3", "??x|???|?"},
      {"stray bytes", "s\x84o\xA9\xFE\xFF", "s?o???"},
  };
  for (const auto& [label, text, shown] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(ConsoleSafe(text), shown);
    for (std::size_t part = 1; part <= 3; ++part) {
      std::string in_parts;
      for (std::size_t at = 0; at < text.size();) {
        at = AppendConsoleSafe(in_parts, text, at, at + part);
      }
      EXPECT_EQ(in_parts, shown) << "in parts of " << part;
    }
  }
}

}  // namespace
