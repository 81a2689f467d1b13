#include "console/key_event.h"

#include <gtest/gtest.h>

#include "run/run_text.h"

namespace {

std::string Scan(int code) {
  return std::string{'\0', static_cast<char>(code)};
}

ConsoleKeyEvent Press(char character, std::uint16_t scan, std::uint32_t state = 0) {
  ConsoleKeyEvent event;
  event.character = static_cast<std::uint8_t>(character);
  event.virtual_scan_code = scan;
  event.control_key_state = state;
  return event;
}

ConsoleKeyEvent Release(ConsoleKeyEvent event) {
  event.key_down = false;
  return event;
}

ConsoleKeyEvent NotAKey() {
  ConsoleKeyEvent event;
  event.is_key_event = false;
  return event;
}

constexpr std::uint32_t kCaps = kControlCapsLock;
constexpr std::uint32_t kShift = kControlShift;

TEST(KeyTextOfEvent, EventsGiveTheirKeys) {
  struct Case {
    const char* label;
    ConsoleKeyEvent event;
    std::string key;
  } cases[] = {
      {"y", Press('y', 21), "y"},
      {"Shift+Y", Press('Y', 21, kShift), "Y"},
      {"Y with Caps Lock", Press('Y', 21, kCaps), "Y"},
      {"Enter", Press('\r', 28), "\r"},
      {"Esc", Press('\x1b', 1), "\x1b"},
      {"Ctrl+C", Press('\x03', 46, kControlLeftCtrl), "\x03"},
      {"F1", Press(0, 59), Scan(59)},
      {"up arrow", Press(0, 72), Scan(72)},
      {"up arrow, extended scan code word", Press(0, 0xE048), Scan(72)},
      {"Alt+Y, left", Press('y', 21, kControlLeftAlt), Scan(21)},
      {"Alt+Y, right", Press('y', 21, kControlRightAlt), Scan(21)},
      {"Alt+Q, first letter key", Press('q', 16, kControlLeftAlt), Scan(16)},
      {"Alt+P, last of its row", Press('p', 25, kControlLeftAlt), Scan(25)},
      {"Alt+A", Press('a', 30, kControlLeftAlt), Scan(30)},
      {"Alt+L", Press('l', 38, kControlLeftAlt), Scan(38)},
      {"Alt+Z", Press('z', 44, kControlLeftAlt), Scan(44)},
      {"Alt+M", Press('m', 50, kControlLeftAlt), Scan(50)},
      {"Alt+5 is no letter key", Press('5', 6, kControlLeftAlt), "5"},
      {"Alt+comma is no letter key", Press(',', 51, kControlLeftAlt), ","},
      {"AltGr+E counts as Alt with a letter",
       Press('\x80', 18, kControlRightAlt | kControlLeftCtrl), Scan(18)},
      {"byte above 127", Press('\xE9', 3), "\xE9"},
      {"1 with Caps Lock stays 1", Press('!', 2, kCaps), "1"},
      {"Shift+1 with Caps Lock", Press('1', 2, kCaps | kShift), "!"},
      {"slash with Caps Lock", Press('?', 53, kCaps), "/"},
      {"quote with Caps Lock and Shift", Press('\'', 40, kCaps | kShift), "\""},
      {"backslash with Caps Lock", Press('|', 43, kCaps), "\\"},
      {"other layout's character kept", Press('\xE9', 3, kCaps), "\xE9"},
      {"shifted character without Caps Lock kept", Press('!', 2), "!"},
      {"unknown key without scan code", Press(0, 0), Scan(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<std::string> key = KeyTextOfEvent(c.event);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, c.key);
  }
}

TEST(KeyTextOfEvent, SkippedEventsGiveNoKey) {
  struct Case {
    const char* label;
    ConsoleKeyEvent event;
  } cases[] = {
      {"mouse, focus or buffer-size event", NotAKey()},
      {"release of y", Release(Press('y', 21))},
      {"release of Enter", Release(Press('\r', 28))},
      {"Ctrl", Press(0, 29, kControlLeftCtrl)},
      {"left Shift", Press(0, 42, kShift)},
      {"right Shift", Press(0, 54, kShift)},
      {"Alt", Press(0, 56, kControlLeftAlt)},
      {"Caps Lock", Press(0, 58, kCaps)},
      {"Num Lock", Press(0, 69)},
      {"Scroll Lock", Press(0, 70)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(KeyTextOfEvent(c.event).has_value());
  }
}

// Whatever the event, only the y key without Alt may answer the prompt with "y".
TEST(KeyTextOfEvent, NoKeyButYFoldsToY) {
  for (int character = 0; character < 256; ++character) {
    for (std::uint16_t scan : {0, 1, 2, 21, 29, 42, 56, 59, 72, 89, 121}) {
      for (std::uint32_t state : {0u, kShift, kCaps, kControlLeftAlt, kCaps | kShift}) {
        std::optional<std::string> key =
            KeyTextOfEvent(Press(static_cast<char>(character), scan, state));
        if (!key) continue;
        const bool y = character == 'y' || character == 'Y';
        const bool alt_letter = (state & kControlLeftAlt) && scan == 21;
        EXPECT_EQ(LowerCase(*key) == "y", y && !alt_letter) << character << " " << scan;
      }
    }
  }
}

}  // namespace
