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
