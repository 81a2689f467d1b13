#include "run/run_text.h"

#include <array>
#include <utility>

namespace {

// Capital and small letters of code page 437 that the case table knows besides ASCII.
constexpr std::array<std::pair<unsigned char, unsigned char>, 7> kCodePage437Pairs = {{
    {0x80, 0x87},  // Ç ç
    {0x9A, 0x81},  // Ü ü
    {0x90, 0x82},  // É é
    {0x8E, 0x84},  // Ä ä
    {0x8F, 0x86},  // Å å
    {0x99, 0x94},  // Ö ö
    {0xA5, 0xA4},  // Ñ ñ
}};

unsigned char LowerCaseByte(unsigned char byte) {
  if (byte >= 'A' && byte <= 'Z') return static_cast<unsigned char>(byte + ('a' - 'A'));
  for (const auto& [upper, lower] : kCodePage437Pairs) {
    if (byte == upper) return lower;
  }
  return byte;
}

}  // namespace

std::string LowerCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(LowerCaseByte(static_cast<unsigned char>(c)));
  return folded;
}

std::string NumberText(std::int32_t n) {
  return std::to_string(n);
}
