#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Small readers of ASCII text, as HTTP and the proxy variables write it: letters, digits and
// blanks are ASCII bytes; every other byte is only itself, whatever the locale.

/// True for '0' to '9'.
bool IsAsciiDigit(char c);

/// c with an ASCII capital made small; every other byte as it is.
char LowerAscii(char c);

/// text without the blanks and tabs at its start and end.
std::string_view Trimmed(std::string_view text);

/// The value of a hexadecimal digit, in either case, 0 to 15; -1 for any other byte.
int HexDigitValue(char c);

/// The decimal number that text writes: digits between optional blanks and tabs, and nothing
/// else. A number too large to hold gives the largest value. Nothing for text without a digit or
/// with any other byte.
std::optional<std::uint64_t> ReadDecimalCount(std::string_view text);
