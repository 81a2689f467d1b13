#include "pagereading/page_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

// The UTF-8 form of one decoded reference: at most four bytes.
struct DecodedBytes {
  char bytes[4] = {};
  std::size_t size = 0;
  void Add(std::uint32_t value) { bytes[size++] = static_cast<char>(value); }
};

DecodedBytes Utf8(std::uint32_t code_point) {
  DecodedBytes out;
  if (code_point < 0x80) {
    out.Add(code_point);
  } else if (code_point < 0x800) {
    out.Add(0xC0 | (code_point >> 6));
    out.Add(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out.Add(0xE0 | (code_point >> 12));
    out.Add(0x80 | ((code_point >> 6) & 0x3F));
    out.Add(0x80 | (code_point & 0x3F));
  } else {
    out.Add(0xF0 | (code_point >> 18));
    out.Add(0x80 | ((code_point >> 12) & 0x3F));
    out.Add(0x80 | ((code_point >> 6) & 0x3F));
    out.Add(0x80 | (code_point & 0x3F));
  }
  return out;
}

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// The code point of a numeric reference body ("#233" or "#xE9"), when it names a valid one.
std::optional<std::uint32_t> NumericReference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  int base = 10;
  std::size_t at = 1;
  if (body[1] == 'x' || body[1] == 'X') {
    base = 16;
    at = 2;
  }
  if (at == body.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (; at < body.size(); ++at) {
    int digit = DigitValue(body[at], base);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

// The decoded form of "&body;", or nothing when it is no reference.
std::optional<DecodedBytes> Reference(std::string_view body) {
  struct Named {
    std::string_view name;
    char byte;
  };
  constexpr Named kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const Named& named : kNamed) {
    if (body == named.name) return Utf8(static_cast<unsigned char>(named.byte));
  }
  if (auto code_point = NumericReference(body)) return Utf8(*code_point);
  return std::nullopt;
}

// Gives put every byte of text with its references decoded, in order, in one pass from left to
// right. A reference never decodes to more bytes than it takes, so what put builds from text is
// never longer than text.
template <typename Put>
void ForEachDecodedByte(std::string_view text, Put put) {
  // The longest reference body: "#x10FFFF" and a few leading zeros at most matter.
  constexpr std::size_t kLongestBody = 16;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '&') {
      const std::size_t end = text.substr(at + 1, kLongestBody + 1).find(';');
      if (end != std::string_view::npos) {
        if (const std::optional<DecodedBytes> decoded = Reference(text.substr(at + 1, end))) {
          for (std::size_t i = 0; i < decoded->size; ++i) put(decoded->bytes[i]);
          at += end + 2;
          continue;
        }
      }
    }
    put(text[at++]);
  }
}

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

void RemoveAllInPlace(std::string& text, std::string_view pattern) {
  std::size_t found = text.find(pattern);
  if (found == std::string::npos) return;
  // Bytes before kept are final; bytes from at on are still those of the original text, so
  // every search sees the original bytes, as one pass over it would.
  std::size_t kept = found;
  for (std::size_t at = found + pattern.size();;) {
    found = text.find(pattern, at);
    const std::size_t end = found == std::string::npos ? text.size() : found;
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(at),
              text.begin() + static_cast<std::ptrdiff_t>(end),
              text.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += end - at;
    if (found == std::string::npos) break;
    at = found + pattern.size();
  }
  text.resize(kept);
}

std::string DecodeCharacterReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachDecodedByte(text, [&out](char c) { out += c; });
  return out;
}

bool IsWhiteSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char* WriteLinkName(char* out, std::string_view text) {
  char* const begin = out;
  bool blank_pending = false;
  bool word_start = true;
  ForEachDecodedByte(text, [&](char c) {
    if (IsWhiteSpaceByte(c)) {
      blank_pending = out != begin;
      return;
    }
    if (blank_pending) {
      *out++ = ' ';
      blank_pending = false;
      word_start = true;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (IsAsciiLetter(byte)) {
      const bool upper = byte <= 'Z';
      if (word_start && !upper) c = static_cast<char>(byte - ('a' - 'A'));
      if (!word_start && upper) c = static_cast<char>(byte + ('a' - 'A'));
      word_start = false;
    } else {
      word_start = byte < 0x80;
    }
    *out++ = c;
  });
  return out;
}

char* WriteLinkAddress(char* out, std::string_view text) {
  char* const begin = out;
  ForEachDecodedByte(text, [&](char c) {
    if (out != begin || !IsWhiteSpaceByte(c)) *out++ = c;
  });
  while (out != begin && IsWhiteSpaceByte(out[-1])) --out;
  return out;
}
