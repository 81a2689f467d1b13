#include "pagereading/page_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(RemoveAllInPlace, IsOnePassLeftToRight) {
  const std::array<std::string, 3> cases[] = {
      {"<<b>b>x<b>", "<b>", "<b>x"}, {"</b</b>>", "</b>", "</b>"}, {"", "<b>", ""},
      {"<b><b>", "<b>", ""},         {"a<b>b<b>c", "<b>", "abc"},  {"abc", "<b>", "abc"},
  };
  for (const auto& [text, pattern, expected] : cases) {
    std::string cleaned = text;
    RemoveAllInPlace(cleaned, pattern);
    EXPECT_EQ(cleaned, expected) << text;
  }
}

}  // namespace
