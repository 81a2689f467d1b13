#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// The fields of one console input event that decide its key, as the Windows console hands
/// them over (INPUT_RECORD with a KEY_EVENT_RECORD).
struct ConsoleKeyEvent {
  bool is_key_event = true;  // false for mouse, focus, menu and buffer-size events
  bool key_down = true;
  std::uint8_t character = 0;           // the event's 8-bit character, 0 when it has none
  std::uint16_t virtual_scan_code = 0;  // only its low byte counts
  std::uint32_t control_key_state = 0;  // the kControl... flags below
};

// Flags of ConsoleKeyEvent::control_key_state, with the console's own values.
inline constexpr std::uint32_t kControlRightAlt = 0x0001;
inline constexpr std::uint32_t kControlLeftAlt = 0x0002;
inline constexpr std::uint32_t kControlLeftCtrl = 0x0008;
inline constexpr std::uint32_t kControlShift = 0x0010;
inline constexpr std::uint32_t kControlCapsLock = 0x0080;

/// The key text of an event (see console.h for its form), or nothing for an event that is
/// skipped: anything but a key press, and Ctrl, Shift, Alt and the lock keys alone. Alt with a
/// letter key gives 0 and the key's scan code. With Caps Lock on, the digit and punctuation keys
/// of a US layout's main block give their plain or shifted character by Shift alone.
std::optional<std::string> KeyTextOfEvent(const ConsoleKeyEvent& event);
