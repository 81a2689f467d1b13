#include "console/key_event.h"

#include <array>

namespace {

constexpr std::uint8_t kScanLeftCtrl = 29;
constexpr std::uint8_t kScanLeftShift = 42;
constexpr std::uint8_t kScanRightShift = 54;
constexpr std::uint8_t kScanAlt = 56;
constexpr std::uint8_t kScanCapsLock = 58;
constexpr std::uint8_t kScanNumLock = 69;
constexpr std::uint8_t kScanScrollLock = 70;

bool IsLetterKey(std::uint8_t scan) {
  return (scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50);
}

bool IsModifierOrLockKey(std::uint8_t scan) {
  switch (scan) {
    case kScanLeftCtrl:
    case kScanLeftShift:
    case kScanRightShift:
    case kScanAlt:
    case kScanCapsLock:
    case kScanNumLock:
    case kScanScrollLock:
      return true;
    default:
      return false;
  }
}

struct KeyCharacters {
  std::uint8_t scan;
  char plain;
  char shifted;
};

// The digit and punctuation keys of the main block of a US layout.
constexpr std::array<KeyCharacters, 21> kUsDigitAndPunctuationKeys = {{
    {2, '1', '!'},   {3, '2', '@'},  {4, '3', '#'},   {5, '4', '$'},  {6, '5', '%'},
    {7, '6', '^'},   {8, '7', '&'},  {9, '8', '*'},   {10, '9', '('}, {11, '0', ')'},
    {12, '-', '_'},  {13, '=', '+'}, {26, '[', '{'},  {27, ']', '}'}, {39, ';', ':'},
    {40, '\'', '"'}, {41, '`', '~'}, {43, '\\', '|'}, {51, ',', '<'}, {52, '.', '>'},
    {53, '/', '?'},
}};

// Caps Lock must not shift these keys; some layouts let it, so Shift alone decides.
std::uint8_t CharacterUnderCapsLock(std::uint8_t scan, std::uint8_t character,
                                    std::uint32_t state) {
  for (const KeyCharacters& key : kUsDigitAndPunctuationKeys) {
    if (key.scan != scan) continue;
    if (character != static_cast<std::uint8_t>(key.plain) &&
        character != static_cast<std::uint8_t>(key.shifted)) {
      return character;
    }
    return static_cast<std::uint8_t>((state & kControlShift) ? key.shifted : key.plain);
  }
  return character;
}

std::string ScanCodeKey(std::uint8_t scan) {
  return std::string{'\0', static_cast<char>(scan)};
}

}  // namespace

std::optional<std::string> KeyTextOfEvent(const ConsoleKeyEvent& event) {
  if (!event.is_key_event || !event.key_down) return std::nullopt;
  const auto scan = static_cast<std::uint8_t>(event.virtual_scan_code & 0xFF);
  const std::uint32_t state = event.control_key_state;
  if (event.character == 0) {
    if (IsModifierOrLockKey(scan)) return std::nullopt;
    return ScanCodeKey(scan);
  }
  if ((state & (kControlLeftAlt | kControlRightAlt)) && IsLetterKey(scan)) {
    return ScanCodeKey(scan);
  }
  std::uint8_t character = event.character;
  if (state & kControlCapsLock) character = CharacterUnderCapsLock(scan, character, state);
  return std::string(1, static_cast<char>(character));
}
