#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// text as it may reach the terminal: only valid UTF-8, shown in the order of its bytes, and
/// nothing that can control the terminal. Each of these is shown as one "?": a C0 byte and DEL,
/// a C1 code point (U+0080 to U+009F) in UTF-8, a bidirectional formatting character (U+061C,
/// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), and every single byte that is no part of
/// a valid UTF-8 sequence (a stray continuation byte, a sequence cut short, an overlong form, a
/// surrogate, a code point above U+10FFFF, 0xC0, 0xC1 and 0xF5 to 0xFF). So a sequence cut short
/// after three bytes shows as "???", and the form is never longer than the bytes it stands for.
/// Every other character stays as it is.
std::string ConsoleSafe(std::string_view text);

/// Appends ConsoleSafe's form of the characters of text that start from from on and before
/// until, and gives where the next character starts (at most text.size()). A long text made safe
/// in parts this way reads as ConsoleSafe(text) does, and no character is split between parts.
std::size_t AppendConsoleSafe(std::string& out, std::string_view text, std::size_t from,
                              std::size_t until);
