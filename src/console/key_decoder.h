#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// What the bytes at the front of the keyboard input make.
struct DecodedKey {
  /// False when the bytes so far may be the start of a longer key and more could still come.
  bool complete = false;
  /// How many bytes of the input the key takes.
  std::size_t consumed = 0;
  /// The key's text: a plain byte is itself (Enter 13, Esc 27, Ctrl+C 3); a cursor or function
  /// key is 0 and its PC scan code (up 0 72, F1 0 59); Alt+letter is 0 and the letter's scan code
  /// (Alt+Y 0 21); any other sequence is 0 0; a UTF-8 character is its bytes. No key but y and Y
  /// folds to "y".
  std::string text;
};

/// Decodes the first key of input. With input_ended set (no more bytes are coming, or none came
/// within a short wait) the bytes there are taken as they stand: a lone Esc is Esc, a cut-off
/// sequence is one unknown key. Empty input gives a complete key with no text.
DecodedKey DecodeKey(std::string_view input, bool input_ended);

/// How long the rest of a started key may take to arrive before the bytes so far are taken as
/// they stand. Terminals send a key's sequence at once, but a pseudo-terminal or a remote link
/// may hand it over in pieces.
inline constexpr int kRestOfKeyWaitMs = 100;

/// Where the keyboard's bytes come from.
class KeyboardBytes {
 public:
  /// Waits up to timeout_ms (-1: for ever) for input and appends what there is to input. False
  /// when nothing came in that time, or the input has ended or failed.
  virtual bool ReadMore(std::string& input, int timeout_ms) = 0;

 protected:
  ~KeyboardBytes() = default;
};

/// Gives the next key, from pending (bytes read earlier and not yet given out as keys) and then
/// from keyboard, and leaves in pending the bytes beyond it. Once a key has started, its rest
/// is waited for kRestOfKeyWaitMs at a time, so a sequence that arrives in pieces is one key;
/// a lone Esc is Esc only when nothing follows within that wait. Gives the empty text when the
/// input has ended with no byte left.
std::string ReadKey(std::string& pending, KeyboardBytes& keyboard);
