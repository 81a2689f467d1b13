#include "console/console_safe.h"

#include <cstddef>

namespace {

// The length of the valid UTF-8 sequence at the start of text: no overlong forms, no
// surrogates, nothing above U+10FFFF. 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  }
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (byte < low || byte > high) return 0;
  }
  return length;
}

// True for a valid UTF-8 sequence of more than one byte that is a C1 control or a
// bidirectional formatting character: the first controls the terminal, the second shows the
// text around it in an order other than that of its bytes.
bool IsHiddenControl(std::string_view character) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(character[i]); };
  switch (character.size()) {
    case 2:
      return (byte(0) == 0xC2 && byte(1) <= 0x9F) ||  // U+0080 to U+009F
             (byte(0) == 0xD8 && byte(1) == 0x9C);    // U+061C
    case 3:
      if (byte(0) != 0xE2) return false;
      if (byte(1) == 0x80) {
        return byte(2) == 0x8E || byte(2) == 0x8F ||  // U+200E, U+200F
               (byte(2) >= 0xAA && byte(2) <= 0xAE);  // U+202A to U+202E
      }
      return byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9;  // U+2066 to U+2069
    default:
      return false;
  }
}

}  // namespace

std::size_t AppendConsoleSafe(std::string& out, std::string_view text, std::size_t from,
                              std::size_t until) {
  std::size_t at = from;
  while (at < text.size() && at < until) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out += byte < 0x20 || byte == 0x7F ? '?' : text[at];
      ++at;
    } else if (const std::size_t length = Utf8SequenceLength(text.substr(at))) {
      const std::string_view character = text.substr(at, length);
      if (IsHiddenControl(character)) {
        out += '?';
      } else {
        out += character;
      }
      at += length;
    } else {
      out += '?';
      ++at;
    }
  }
  return at;
}

std::string ConsoleSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendConsoleSafe(out, text, 0, text.size());
  return out;
}
