#pragma once

#include <string>
#include <string_view>

/// bytes in base64 (RFC 4648, section 4): the standard alphabet, with "=" padding to a multiple
/// of four characters; empty for no bytes.
std::string Base64(std::string_view bytes);
