#include "http/answer_head.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "http/ascii_text.h"

namespace {

constexpr std::string_view kContentLength = "content-length:";
constexpr std::string_view kTransferEncoding = "transfer-encoding:";
constexpr std::string_view kConnection = "connection:";
constexpr std::string_view kLocation = "location:";

// Calls take(value) for every header line of the head named name, in order, with the value up
// to the line's end (its CR taken off), untrimmed; stops when take gives false.
template <typename Take>
void ForEachHeader(std::string_view answer, std::string_view name, Take take) {
  const std::string_view head = AnswerHead(answer);
  std::size_t line = head.find('\n');
  while (line != std::string_view::npos && ++line < head.size()) {
    const std::size_t feed = head.find('\n', line);
    std::string_view text = head.substr(line, feed == std::string_view::npos ? feed : feed - line);
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (StartsWithIgnoringCase(text, name) && !take(text.substr(name.size()))) return;
    line = feed;
  }
}

// Digits between optional blanks and tabs, and nothing else; the largest size when too large.
std::optional<std::size_t> LengthValue(std::string_view value) {
  const std::optional<std::uint64_t> length = ReadDecimalCount(value);
  if (!length) return std::nullopt;
  constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(std::min<std::uint64_t>(*length, kLargest));
}

// A number of digits at the start of text, moved past; the largest int when it does not fit.
int TakeNumber(std::string_view& text) {
  int number = 0;
  while (!text.empty() && IsAsciiDigit(text.front())) {
    const int digit = text.front() - '0';
    number = number > (std::numeric_limits<int>::max() - digit) / 10
                 ? std::numeric_limits<int>::max()
                 : number * 10 + digit;
    text.remove_prefix(1);
  }
  return number;
}

std::size_t CountHeaders(std::string_view answer, std::string_view name) {
  std::size_t count = 0;
  ForEachHeader(answer, name, [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

AnswerFraming Malformed(std::string_view problem) {
  return {BodyFraming::kMalformed, 0, false, problem};
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view pattern) {
  return text.size() >= pattern.size() && SameIgnoringCase(text.substr(0, pattern.size()), pattern);
}

std::size_t BodyStart(std::string_view answer) {
  for (std::size_t feed = answer.find('\n'); feed != std::string_view::npos;
       feed = answer.find('\n', feed + 1)) {
    const std::size_t next = feed + 1;
    if (next < answer.size() && answer[next] == '\n') return next + 1;
    if (next + 1 < answer.size() && answer[next] == '\r' && answer[next + 1] == '\n') {
      return next + 2;
    }
  }
  return std::string_view::npos;
}

std::string_view AnswerHead(std::string_view answer) {
  return answer.substr(0, BodyStart(answer));
}

std::string_view FirstLine(std::string_view answer) {
  return answer.substr(0, answer.find_first_of("\r\n"));
}

std::optional<StatusLine> ReadStatusLine(std::string_view answer) {
  std::string_view line = FirstLine(answer);
  if (!line.starts_with("HTTP/")) return std::nullopt;
  line.remove_prefix(5);
  const std::size_t version_end = line.find_first_not_of("0123456789.");
  if (version_end == 0 || version_end == std::string_view::npos || !IsAsciiDigit(line[0])) {
    return std::nullopt;
  }
  std::string_view version = line.substr(0, version_end);
  StatusLine status;
  status.major = TakeNumber(version);
  if (version.starts_with('.')) {
    version.remove_prefix(1);
    status.minor = TakeNumber(version);
  }
  line.remove_prefix(version_end);
  if (line.size() < 4 || line[0] != ' ' || !IsAsciiDigit(line[1]) || !IsAsciiDigit(line[2]) ||
      !IsAsciiDigit(line[3])) {
    return std::nullopt;
  }
  if (line.size() > 4 && line[4] != ' ') return std::nullopt;
  status.status = (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
  return status;
}

std::optional<int> StatusCode(std::string_view answer) {
  const std::optional<StatusLine> line = ReadStatusLine(answer);
  if (!line) return std::nullopt;
  return line->status;
}

StatusLineStart JudgeStatusLineStart(std::string_view received) {
  constexpr std::string_view kVersionStart = "HTTP/";
  // A status line is short: the line end is looked for in its first bytes only, so that
  // judging a head that arrives in many pieces costs no more than a bounded line each time.
  const std::string_view first = received.substr(0, kMaxStatusLineBytes + 1);
  if (first.find('\n') == std::string_view::npos) {
    if (first.size() > kMaxStatusLineBytes) return StatusLineStart::kNo;
    const std::size_t compared = std::min(received.size(), kVersionStart.size());
    return received.substr(0, compared) == kVersionStart.substr(0, compared)
               ? StatusLineStart::kNotYet
               : StatusLineStart::kNo;
  }
  const std::optional<StatusLine> line = ReadStatusLine(received);
  return line && line->major >= 1 ? StatusLineStart::kYes : StatusLineStart::kNo;
}

bool StatusHasNoBody(int status) {
  return (status >= 100 && status <= 199) || status == 204 || status == 304;
}

bool IsHostFailure(std::string_view answer) {
  const std::optional<int> status = StatusCode(answer);
  return status && (*status == 429 || (*status >= 500 && *status <= 599));
}

std::optional<std::string_view> HeaderValue(std::string_view answer, std::string_view name) {
  std::optional<std::string_view> found;
  ForEachHeader(answer, name, [&](std::string_view value) {
    found = Trimmed(value);
    return false;
  });
  return found;
}

std::optional<std::string_view> LocationValue(std::string_view answer) {
  return HeaderValue(answer, kLocation);
}

std::optional<std::size_t> AnnouncedBodyLength(std::string_view answer) {
  std::optional<std::size_t> length;
  std::size_t lines = 0;
  ForEachHeader(answer, kContentLength, [&](std::string_view value) {
    length = LengthValue(value);
    return ++lines < 2;
  });
  if (lines != 1 || BodyStart(answer) == std::string_view::npos) return std::nullopt;
  return length;
}

bool HasConnectionOption(std::string_view answer, std::string_view token) {
  bool found = false;
  ForEachHeader(answer, kConnection, [&](std::string_view value) {
    for (std::size_t start = 0; start <= value.size() && !found;) {
      const std::size_t comma = std::min(value.find(',', start), value.size());
      found = SameIgnoringCase(Trimmed(value.substr(start, comma - start)), token);
      start = comma + 1;
    }
    return !found;
  });
  return found;
}

AnswerFraming FramingOf(std::string_view head) {
  const std::optional<StatusLine> line = ReadStatusLine(head);
  if (!line || line->major < 1) return Malformed("no status line");
  if (line->status == 101) return Malformed("a switch of protocols nobody asked for");
  if (line->status >= 100 && line->status <= 199) return {BodyFraming::kInterim, 0, true, {}};
  const bool http10 = line->major == 1 && line->minor == 0;
  const bool keeps =
      !HasConnectionOption(head, "close") && (!http10 || HasConnectionOption(head, "keep-alive"));
  if (StatusHasNoBody(line->status)) return {BodyFraming::kEmpty, 0, keeps, {}};
  const std::size_t codings = CountHeaders(head, kTransferEncoding);
  const std::size_t lengths = CountHeaders(head, kContentLength);
  if (codings > 0) {
    if (lengths > 0) return Malformed("both Content-Length and Transfer-Encoding");
    if (http10) return Malformed("a transfer coding in an HTTP/1.0 answer");
    if (codings > 1 || !SameIgnoringCase(*HeaderValue(head, kTransferEncoding), "chunked")) {
      return Malformed("a transfer coding other than chunked");
    }
    return {BodyFraming::kChunked, 0, keeps, {}};
  }
  if (lengths > 0) {
    const std::optional<std::size_t> length = AnnouncedBodyLength(head);
    if (!length) return Malformed("a Content-Length that is no single length");
    return {BodyFraming::kLength, *length, keeps, {}};
  }
  return {BodyFraming::kToClose, 0, false, {}};
}
