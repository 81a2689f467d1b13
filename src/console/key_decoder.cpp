#include "console/key_decoder.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kEscape = 0x1B;

// PC scan codes of the keys that terminals send as escape sequences.
enum ScanCode : unsigned char {
  kF1 = 59,
  kF2 = 60,
  kF3 = 61,
  kF4 = 62,
  kF5 = 63,
  kF6 = 64,
  kF7 = 65,
  kF8 = 66,
  kF9 = 67,
  kF10 = 68,
  kF11 = 133,
  kF12 = 134,
  kHome = 71,
  kUp = 72,
  kPageUp = 73,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPageDown = 81,
  kInsert = 82,
  kDelete = 83,
  kUnknown = 0,
};

DecodedKey Complete(std::size_t consumed, std::string text) {
  return {true, consumed, std::move(text)};
}
DecodedKey ScanKey(std::size_t consumed, unsigned char scan) {
  return Complete(consumed, std::string{'\0', static_cast<char>(scan)});
}
DecodedKey NeedMore() {
  return {};
}

unsigned char Byte(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Scan code of a letter key on the US layout; 0 for anything else.
unsigned char LetterScanCode(unsigned char c) {
  constexpr std::array<std::string_view, 3> kRows = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr std::array<unsigned char, 3> kFirst = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (std::size_t row = 0; row < kRows.size(); ++row) {
    std::size_t at = kRows[row].find(static_cast<char>(c));
    if (at != std::string_view::npos) return static_cast<unsigned char>(kFirst[row] + at);
  }
  return 0;
}

// Final letter of a cursor sequence, after CSI or SS3.
unsigned char CursorScanCode(unsigned char final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF2;
    case 'R':
      return kF3;
    case 'S':
      return kF4;
    default:
      return kUnknown;
  }
}

// The number of "ESC [ n ~" sequences (vt220 and xterm).
unsigned char TildeScanCode(unsigned number) {
  switch (number) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kInsert;
    case 3:
      return kDelete;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPageUp;
    case 6:
      return kPageDown;
    case 11:
      return kF1;
    case 12:
      return kF2;
    case 13:
      return kF3;
    case 14:
      return kF4;
    case 15:
      return kF5;
    case 17:
      return kF6;
    case 18:
      return kF7;
    case 19:
      return kF8;
    case 20:
      return kF9;
    case 21:
      return kF10;
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      return kUnknown;
  }
}

// ESC [ parameters intermediates final. The Linux console also sends ESC [ [ A to E for F1-F5.
DecodedKey DecodeControlSequence(std::string_view in, bool input_ended) {
  if (in.size() > 2 && in[2] == '[') {
    if (in.size() == 3) return input_ended ? ScanKey(3, kUnknown) : NeedMore();
    unsigned char f = Byte(in, 3);
    if (f < 'A' || f > 'E') return ScanKey(4, kUnknown);
    return ScanKey(4, static_cast<unsigned char>(kF1 + (f - 'A')));
  }
  unsigned number = 0;
  bool in_first_number = true;
  for (std::size_t i = 2; i < in.size(); ++i) {
    unsigned char c = Byte(in, i);
    if (c >= 0x40 && c <= 0x7E) {
      unsigned char scan = c == '~' ? TildeScanCode(number) : CursorScanCode(c);
      return ScanKey(i + 1, scan);
    }
    if (c < 0x20 || c > 0x3F) return ScanKey(i, kUnknown);  // broken off by a foreign byte
    if (c >= '0' && c <= '9' && in_first_number) {
      number = number < 1000 ? number * 10 + (c - '0') : number;
    } else {
      in_first_number = false;
    }
  }
  return input_ended ? ScanKey(in.size(), kUnknown) : NeedMore();
}

// ESC O final, with optional modifier digits before the final letter.
DecodedKey DecodeSingleShift(std::string_view in, bool input_ended) {
  for (std::size_t i = 2; i < in.size(); ++i) {
    unsigned char c = Byte(in, i);
    if (c >= 0x40 && c <= 0x7E) return ScanKey(i + 1, CursorScanCode(c));
    if (!(c >= '0' && c <= '9') && c != ';') return ScanKey(i, kUnknown);
  }
  if (!input_ended) return NeedMore();
  // ESC O with nothing after it was Alt+O.
  return in.size() == 2 ? ScanKey(2, LetterScanCode('o')) : ScanKey(in.size(), kUnknown);
}

// Number of bytes of a UTF-8 character announced by its lead byte; 1 for a byte that leads
// nothing.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

DecodedKey DecodePlain(std::string_view in, bool input_ended) {
  std::size_t length = Utf8Length(Byte(in, 0));
  std::size_t taken = 1;
  while (taken < length && taken < in.size() && (Byte(in, taken) & 0xC0) == 0x80) ++taken;
  if (taken < length && taken == in.size() && !input_ended) return NeedMore();
  return Complete(taken, std::string(in.substr(0, taken)));
}

DecodedKey DecodeEscape(std::string_view in, bool input_ended) {
  if (in.size() == 1) return input_ended ? Complete(1, std::string(1, kEscape)) : NeedMore();
  unsigned char next = Byte(in, 1);
  if (next == '[') return DecodeControlSequence(in, input_ended);
  if (next == 'O') return DecodeSingleShift(in, input_ended);
  if (next == kEscape) return Complete(1, std::string(1, kEscape));
  if (unsigned char scan = LetterScanCode(next)) return ScanKey(2, scan);
  // Alt with any other key: one key, whatever character it carried.
  DecodedKey rest = DecodePlain(in.substr(1), input_ended);
  if (!rest.complete) return rest;
  return ScanKey(1 + rest.consumed, kUnknown);
}

}  // namespace

DecodedKey DecodeKey(std::string_view input, bool input_ended) {
  if (input.empty()) return input_ended ? Complete(0, {}) : NeedMore();
  if (input[0] == kEscape) return DecodeEscape(input, input_ended);
  return DecodePlain(input, input_ended);
}

std::string ReadKey(std::string& pending, KeyboardBytes& keyboard) {
  bool input_ended = false;
  for (;;) {
    DecodedKey key = DecodeKey(pending, input_ended);
    if (key.complete) {
      pending.erase(0, key.consumed);
      return key.text;
    }
    const bool waiting_for_rest = !pending.empty();
    if (!keyboard.ReadMore(pending, waiting_for_rest ? kRestOfKeyWaitMs : -1)) input_ended = true;
  }
}
