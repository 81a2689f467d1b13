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

}  // namespace

std::size_t AppendConsoleSafe(std::string& out, std::string_view text, std::size_t from,
                              std::size_t until) {
  std::size_t at = from;
  while (at < text.size() && at < until) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) {
      out += '?';
      ++at;
    } else if (byte < 0x80) {
      out += text[at++];
    } else if (std::size_t length = Utf8SequenceLength(text.substr(at))) {
      const bool c1 = byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
      if (c1) {
        out += '?';
      } else {
        out += text.substr(at, length);
      }
      at += length;
    } else {
      out += byte <= 0x9F ? '?' : text[at];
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
