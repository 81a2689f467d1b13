#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The rules that read the head of an HTTP answer (its status line and header lines) and what the
// fetch and the page reading take from it: the status, a header's value and the framing of the
// body on a kept connection. Nothing else in the tool parses a head. Pure functions of the
// answer's bytes, portable, each in time linear in what it reads.
//
// A line ends at a line feed, with or without a carriage return before it. The head is the
// answer up to its first empty line, or the whole answer when no empty line has come; a header is
// looked for in the head only, so no line of the body is ever taken for one.

/// True when a and b hold the same bytes, ASCII letters in any case.
bool SameIgnoringCase(std::string_view a, std::string_view b);

/// True when text starts with pattern, ASCII letters in any case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view pattern);

/// Where the answer's body starts: right after the line feed of the head's empty line; npos when
/// no empty line has come.
std::size_t BodyStart(std::string_view answer);

/// The answer's head: up to BodyStart, or the whole answer without an empty line.
std::string_view AnswerHead(std::string_view answer);

/// The answer's first line, up to its first CR or LF.
std::string_view FirstLine(std::string_view answer);

/// What an HTTP status line says.
struct StatusLine {
  int major = 0;  // the version, "HTTP/1.1" being 1 and 1
  int minor = 0;
  int status = 0;
};

/// The status line of an answer whose first line is one: "HTTP/", a version (digits and dots, a
/// digit first), one blank, three digits, and the end of the line or a blank. Nothing for any
/// other first line. A version number too large for an int counts as the largest int.
std::optional<StatusLine> ReadStatusLine(std::string_view answer);

/// The status of ReadStatusLine; nothing when the first line is no status line.
std::optional<int> StatusCode(std::string_view answer);

/// The longest first line that JudgeStatusLineStart waits for, without its line end.
inline constexpr std::size_t kMaxStatusLineBytes = 8192;

/// What the first bytes received of an answer say of its status line.
enum class StatusLineStart {
  kNotYet,  // its first line is not whole yet, and could still be a status line
  kYes,     // its first line is whole and a status line (ReadStatusLine) of HTTP/1 or later
  kNo,      // it has none: its first bytes are no "HTTP/", its first line is whole and no status
            // line of HTTP/1 or later, or its first line runs past kMaxStatusLineBytes
};

/// Judges the first bytes received of an answer as StatusLineStart says, reading at most
/// kMaxStatusLineBytes + 1 of them; more bytes never turn kYes or kNo into another judgement.
StatusLineStart JudgeStatusLineStart(std::string_view received);

/// True when an answer with this status has no body, whatever its head says (RFC 9112, section
/// 6.3): an interim answer (1xx), 204 No Content and 304 Not Modified.
bool StatusHasNoBody(int status);

/// True when the answer's status (StatusCode) is one of the host's own failures, 429 or 500 to
/// 599, which another attempt may mend.
bool IsHostFailure(std::string_view answer);

/// The value of the first header line of the head named name (the name with its colon, letters
/// in any case), up to the line's end and trimmed of blanks and tabs; nothing without one. The
/// status line is no header line.
std::optional<std::string_view> HeaderValue(std::string_view answer, std::string_view name);

/// The value of the head's first Location header: where a redirect points.
std::optional<std::string_view> LocationValue(std::string_view answer);

/// The body length that the head announces: exactly one Content-Length line whose value is
/// decimal digits between optional blanks and tabs. Two or more such lines, even equal ones, or a
/// value of another form announce nothing. A value too large for std::size_t gives its largest.
std::optional<std::size_t> AnnouncedBodyLength(std::string_view answer);

/// True when a Connection line of the head lists token (letters in any case) among its
/// comma-separated options.
bool HasConnectionOption(std::string_view answer, std::string_view token);

/// How the body of an answer to a GET is framed on a kept connection (RFC 9112, section 6.3).
enum class BodyFraming {
  kInterim,    // a 1xx answer other than 101: no body, the real answer follows
  kEmpty,      // 204 or 304: no body, whatever the head says
  kLength,     // Content-Length bytes
  kChunked,    // the chunked transfer coding, up to its last chunk and trailer
  kToClose,    // neither: the body ends where the host closes the connection
  kMalformed,  // the answer cannot be framed: a failed attempt, and the connection is closed
};

struct AnswerFraming {
  BodyFraming body = BodyFraming::kMalformed;
  std::size_t length = 0;         // for kLength
  bool keeps_connection = false;  // the connection may carry the next request after this answer
  std::string_view problem{};     // for kMalformed: what is wrong, in a few words
};

/// The framing of the answer whose whole head is head (it ends in its empty line). Malformed: no
/// status line; 101 (never asked for); Content-Length together with Transfer-Encoding; a
/// Transfer-Encoding other than one line "chunked", or one in an HTTP/1.0 answer; a Content-Length
/// that announces nothing (see AnnouncedBodyLength). The connection is kept after an HTTP/1.1
/// answer (or a later version) unless a Connection line says "close", after an HTTP/1.0 one only
/// when a Connection line says "keep-alive" and none "close", and never after a body framed by
/// the close.
AnswerFraming FramingOf(std::string_view head);
