#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// text with every control character shown as "?", so that page text sent to the terminal
/// cannot control it: the C0 bytes and DEL, the C1 code points U+0080 to U+009F in UTF-8, and
/// the bytes 0x80 to 0x9F that belong to no valid UTF-8 sequence. Valid UTF-8 stays as it is.
std::string ConsoleSafe(std::string_view text);

/// Appends ConsoleSafe's form of the characters of text that start from from on and before
/// until, and gives where the next character starts (at most text.size()). A long text made safe
/// in parts this way reads as ConsoleSafe(text) does, and no character is split between parts.
/// The form is never longer than the bytes it stands for.
std::size_t AppendConsoleSafe(std::string& out, std::string_view text, std::size_t from,
                              std::size_t until);
