#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Reading the head of an HTTP answer: its status line and its header lines. Pure functions of
// the answer's bytes, portable, each in time linear in what it reads.

/// True when a and b hold the same bytes, ASCII letters in any case.
bool SameIgnoringCase(std::string_view a, std::string_view b);

/// True when text starts with pattern, ASCII letters in any case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view pattern);

/// The answer's first line, up to its first CR or LF.
std::string_view FirstLine(std::string_view response);

/// The status of an answer whose first line is an HTTP status line: "HTTP/", a version (digits
/// and dots, a digit first), one blank, three digits, and the end of the line or a blank.
/// Nothing for any other first line.
std::optional<int> StatusCode(std::string_view response);

/// True when the answer's status (StatusCode) is one of the host's own failures, 429 or 500 to
/// 599, which another attempt may mend.
bool IsHostFailure(std::string_view response);

/// Where the first line that starts at or after from and begins with name (a header's name and
/// its colon, letters in any case) starts; npos when there is none. A line starts at the
/// answer's first byte or right after a line feed, so a name inside another header's name or
/// value does not count.
std::size_t FindHeaderAtLineStart(std::string_view response, std::string_view name,
                                  std::size_t from = 0);

/// The value of the first header named name (with its colon, letters in any case) at a line
/// start, up to the line's end and trimmed of blanks and tabs; nothing when there is no such
/// header.
std::optional<std::string_view> HeaderValue(std::string_view response, std::string_view name);
