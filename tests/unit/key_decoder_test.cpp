#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "run/run_text.h"

namespace {

std::string Scan(int code) {
  return std::string{'\0', static_cast<char>(code)};
}

struct KeyCase {
  const char* label;
  std::string input;
  bool input_ended;
  std::string key;
  std::size_t consumed;
};

TEST(DecodeKey, ByteSequencesGiveTheirKeys) {
  const KeyCase cases[] = {
      {"y", "y", false, "y", 1},
      {"Y", "Y", false, "Y", 1},
      {"first of typed-ahead keys", "nyy", false, "n", 1},
      {"Enter", "\r", false, "\r", 1},
      {"Ctrl+C", "\x03", false, "\x03", 1},
      {"lone Esc after the wait", "\x1b", true, "\x1b", 1},
      {"Esc Esc", "\x1b\x1b", false, "\x1b", 1},
      {"up (CSI)", "\x1b[A", false, Scan(72), 3},
      {"down (SS3)", "\x1bOB", false, Scan(80), 3},
      {"right", "\x1b[C", false, Scan(77), 3},
      {"left", "\x1b[D", false, Scan(75), 3},
      {"ctrl+up", "\x1b[1;5A", false, Scan(72), 6},
      {"home", "\x1b[H", false, Scan(71), 3},
      {"home vt220", "\x1b[1~", false, Scan(71), 4},
      {"end", "\x1bOF", false, Scan(79), 3},
      {"end vt220", "\x1b[4~", false, Scan(79), 4},
      {"insert", "\x1b[2~", false, Scan(82), 4},
      {"delete", "\x1b[3~", false, Scan(83), 4},
      {"page up", "\x1b[5~", false, Scan(73), 4},
      {"page down", "\x1b[6~", false, Scan(81), 4},
      {"F1 xterm", "\x1bOP", false, Scan(59), 3},
      {"F4 xterm", "\x1bOS", false, Scan(62), 3},
      {"F1 vt220", "\x1b[11~", false, Scan(59), 5},
      {"F1 linux console", "\x1b[[A", false, Scan(59), 4},
      {"F5", "\x1b[15~", false, Scan(63), 5},
      {"F6", "\x1b[17~", false, Scan(64), 5},
      {"F10", "\x1b[21~", false, Scan(68), 5},
      {"F11", "\x1b[23~", false, Scan(133), 5},
      {"F12", "\x1b[24~", false, Scan(134), 5},
      {"shift+F5", "\x1b[15;2~", false, Scan(63), 7},
      {"Alt+Y", "\x1by", false, Scan(21), 2},
      {"Alt+Shift+Y", "\x1bY", false, Scan(21), 2},
      {"Alt+Q", "\x1bq", false, Scan(16), 2},
      {"Alt+M", "\x1bm", false, Scan(50), 2},
      {"Alt+O after the wait", "\x1bO", true, Scan(24), 2},
      {"Alt+digit",
       "\x1b"
       "5",
       false, Scan(0), 2},
      {"unknown CSI, whole", "\x1b[99;99z", false, Scan(0), 8},
      {"unknown tilde number", "\x1b[99~y", false, Scan(0), 5},
      {"CSI cut off at the end", "\x1b[1;", true, Scan(0), 4},
      {"CSI broken by a control byte", "\x1b[1\r", false, Scan(0), 3},
      {"UTF-8 two bytes", "\xC3\xA9y", false, "\xC3\xA9", 2},
      {"UTF-8 four bytes", "\xF0\x9F\x98\x80", false, "\xF0\x9F\x98\x80", 4},
      {"UTF-8 cut at the end", "\xE2\x82", true, "\xE2\x82", 2},
      {"UTF-8 broken by ASCII", "\xE2y", false, "\xE2", 1},
      {"stray continuation byte", "\x80", false, "\x80", 1},
      {"end of input", "", true, "", 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.label);
    DecodedKey key = DecodeKey(c.input, c.input_ended);
    EXPECT_TRUE(key.complete);
    EXPECT_EQ(key.text, c.key);
    EXPECT_EQ(key.consumed, c.consumed);
  }
}

TEST(DecodeKey, WaitsForTheRestOfAStartedKey) {
  for (std::string start : {"", "\x1b", "\x1b[", "\x1b[1", "\x1b[[", "\x1bO", "\xC3", "\xF0\x9F"}) {
    SCOPED_TRACE(start);
    EXPECT_FALSE(DecodeKey(start, false).complete);
  }
}

// Whatever the bytes, only a plain y or Y may answer the prompt with "y".
TEST(DecodeKey, NoSequenceButYFoldsToY) {
  for (int first = 0; first < 256; ++first) {
    for (int second : {int{'y'}, int{'Y'}, int{'['}, int{'O'}, 0x1b, 0xC3}) {
      std::string input{static_cast<char>(first), static_cast<char>(second)};
      for (bool ended : {false, true}) {
        DecodedKey key = DecodeKey(input, ended);
        if (!key.complete) continue;
        bool is_y = LowerCase(key.text) == "y";
        EXPECT_EQ(is_y, first == 'y' || first == 'Y') << first << " " << second;
      }
    }
  }
}

// Keyboard input on a clock of its own: each piece arrives at its time, and a read that waits
// less than that finds nothing and lets the clock run on by its wait.
class TimedKeyboard final : public KeyboardBytes {
 public:
  struct Piece {
    int at_ms;
    std::string bytes;
  };
  explicit TimedKeyboard(std::vector<Piece> pieces) : pieces_(pieces.begin(), pieces.end()) {}

  bool ReadMore(std::string& input, int timeout_ms) override {
    ++reads_;
    if (pieces_.empty()) return false;  // the end of the input
    const Piece& next = pieces_.front();
    if (timeout_ms >= 0 && next.at_ms > now_ms_ + timeout_ms) {
      now_ms_ += timeout_ms;
      return false;
    }
    now_ms_ = std::max(now_ms_, next.at_ms);
    input += next.bytes;
    pieces_.pop_front();
    return true;
  }
  int reads() const { return reads_; }

 private:
  std::deque<Piece> pieces_;
  int now_ms_ = 0;
  int reads_ = 0;
};

TEST(ReadKey, KeyArrivingInPiecesIsOneKey) {
  const struct {
    const char* label;
    std::vector<TimedKeyboard::Piece> pieces;
    std::vector<std::string> keys;  // every key read until the input ends
  } cases[] = {
      {"up arrow split after Esc", {{0, "\x1b"}, {20, "[A"}}, {Scan(72)}},
      {"F1 split in three", {{0, "\x1b["}, {30, "1"}, {60, "1~"}}, {Scan(59)}},
      {"Alt+Y split after Esc", {{0, "\x1b"}, {kRestOfKeyWaitMs, "y"}}, {Scan(21)}},
      {"UTF-8 character split", {{0, "\xC3"}, {10, "\xA9"}}, {"\xC3\xA9"}},
      {"Esc, then y after the wait", {{0, "\x1b"}, {kRestOfKeyWaitMs + 1, "y"}}, {"\x1b", "y"}},
      {"Esc at the end of the input", {{0, "\x1b"}}, {"\x1b"}},
      {"keys typed ahead in one piece", {{0, "n\x1b[Ay"}}, {"n", Scan(72), "y"}},
      {"up arrow then the start of another key",
       {{0, "\x1b[A\x1b"}, {50, "OP"}},
       {Scan(72), Scan(59)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TimedKeyboard keyboard(c.pieces);
    std::string pending;
    std::vector<std::string> keys;
    for (std::string key; !(key = ReadKey(pending, keyboard)).empty();) keys.push_back(key);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(pending, "");
  }
}

TEST(ReadKey, KeysAlreadyReadAreGivenWithoutWaiting) {
  TimedKeyboard keyboard({});
  std::string pending = "ny";
  EXPECT_EQ(ReadKey(pending, keyboard), "n");
  EXPECT_EQ(ReadKey(pending, keyboard), "y");
  EXPECT_EQ(keyboard.reads(), 0);
  EXPECT_EQ(ReadKey(pending, keyboard), "");
}

}  // namespace
