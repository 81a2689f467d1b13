#pragma once

#include <string>
#include <string_view>

/// text with every control character shown as "?", so that page text sent to the terminal
/// cannot control it: the C0 bytes and DEL, the C1 code points U+0080 to U+009F in UTF-8, and
/// the bytes 0x80 to 0x9F that belong to no valid UTF-8 sequence. Valid UTF-8 stays as it is.
std::string ConsoleSafe(std::string_view text);
