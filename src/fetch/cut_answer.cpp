#include "fetch/cut_answer.h"

#include <algorithm>
#include <limits>

#include "pagereading/answer_head.h"

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "content-length:";
constexpr std::string_view kBlanks = " \t";

// Blanks or tabs, digits, blanks or tabs, and nothing else.
std::optional<std::size_t> LengthValue(std::string_view value) {
  const std::size_t first = value.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t digits_end =
      std::min(value.find_first_not_of("0123456789", first), value.size());
  if (digits_end == first) return std::nullopt;
  if (value.find_first_not_of(kBlanks, digits_end) != std::string_view::npos) return std::nullopt;
  constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();
  std::size_t length = 0;
  for (std::size_t at = first; at < digits_end; ++at) {
    const auto digit = static_cast<std::size_t>(value[at] - '0');
    if (length > (kLargest - digit) / 10) return kLargest;
    length = length * 10 + digit;
  }
  return length;
}

}  // namespace

std::optional<std::size_t> AnnouncedBodyLength(std::string_view response) {
  const std::size_t header_end = response.find(kHeaderEnd);
  if (header_end == std::string_view::npos) return std::nullopt;
  // The header's lines, the last one with its CR LF.
  const std::string_view header = response.substr(0, header_end + 2);
  std::optional<std::size_t> length;
  bool seen = false;
  // From the second line on: the status line is no header. Every line of the header ends in
  // its line feed.
  for (std::size_t line_start = FindHeaderAtLineStart(header, kContentLength, 1);
       line_start != std::string_view::npos;
       line_start = FindHeaderAtLineStart(header, kContentLength, line_start + 1)) {
    if (seen) return std::nullopt;
    seen = true;
    std::string_view line = header.substr(line_start, header.find('\n', line_start) - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    length = LengthValue(line.substr(kContentLength.size()));
  }
  return length;
}

bool IsCutAnswer(const GeoPageAnswer& answer) {
  if (answer.reached_cap) return false;
  if (const std::optional<std::size_t> length = AnnouncedBodyLength(answer.text)) {
    const std::size_t body_start = answer.text.find(kHeaderEnd) + kHeaderEnd.size();
    return answer.text.size() - body_start < *length;
  }
  return answer.ended_by_deadline;
}
