#include "pagereading/page_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The steps that a link's name and address go through, one after another, as the plain
// reference that the one-pass writers must agree with.
std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && IsWhiteSpaceByte(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpaceByte(text.back())) text.remove_suffix(1);
  return text;
}

std::string CollapseWhiteSpace(std::string_view text) {
  std::string out;
  bool blank_pending = false;
  for (char c : TrimWhiteSpace(text)) {
    if (IsWhiteSpaceByte(c)) {
      blank_pending = true;
      continue;
    }
    if (blank_pending) out += ' ';
    blank_pending = false;
    out += c;
  }
  return out;
}

std::string MixedCase(std::string text) {
  bool word_start = true;
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool lower = byte >= 'a' && byte <= 'z';
    const bool upper = byte >= 'A' && byte <= 'Z';
    if (lower || upper) {
      if (word_start && lower) c = static_cast<char>(byte - ('a' - 'A'));
      if (!word_start && upper) c = static_cast<char>(byte + ('a' - 'A'));
      word_start = false;
    } else {
      word_start = byte < 0x80;
    }
  }
  return text;
}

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

// Every text of up to four of these pieces: blanks and references that decode to blanks, to
// letters, to bytes from 0x80 up, to more bytes than a plain byte, and things that only look
// like references.
std::vector<std::string> PieceTexts() {
  const std::string_view pieces[] = {"a",     "B",     " ",      "\t\n",      "&amp;",
                                     "&#32;", "&#x9;", "&#233;", "&#x1F600;", "\xC3\xA9",
                                     "&lt",   "&#0;",  "x&",     ";"};
  std::vector<std::string> texts = {""};
  for (std::size_t begin = 0, length = 1; length <= 4; ++length) {
    const std::size_t end = texts.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (std::string_view piece : pieces) texts.push_back(texts[i] + std::string(piece));
    }
    begin = end;
  }
  return texts;
}

// The writers do in one pass what the steps do one after another, both into a buffer of their
// own and over the very bytes they read, as a page is read in its own bytes.
TEST(LinkText, OnePassWritesWhatTheStepsGive) {
  for (const std::string& text : PieceTexts()) {
    const std::string name = MixedCase(CollapseWhiteSpace(DecodeCharacterReferences(text)));
    const std::string address(TrimWhiteSpace(DecodeCharacterReferences(text)));

    std::string apart(text.size(), '-');
    EXPECT_EQ(std::string(apart.data(), WriteLinkName(apart.data(), text)), name) << text;
    EXPECT_EQ(std::string(apart.data(), WriteLinkAddress(apart.data(), text)), address) << text;

    std::string over = text;
    EXPECT_EQ(std::string(over.data(), WriteLinkName(over.data(), over)), name) << text;
    over = "--" + text;
    const std::string_view read = std::string_view(over).substr(2);
    EXPECT_EQ(std::string(over.data(), WriteLinkAddress(over.data(), read)), address) << text;
  }
}

}  // namespace
