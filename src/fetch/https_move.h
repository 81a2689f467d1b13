#pragma once

#include <string_view>

/// True when answer, received over plain HTTP for path on host, sends the client to the same
/// page over HTTPS: a status line ("HTTP/", a version, one blank, three digits) of 301, 302,
/// 303, 307 or 308, and a first Location header (at a line start, its name in any case, its
/// value trimmed of blanks and tabs) that is "https://" in any case, host with its letters in any
/// case and an optional ":443", then path byte for byte and nothing after it. A pure function.
bool IsMoveToHttps(std::string_view answer, std::string_view host, std::string_view path);
