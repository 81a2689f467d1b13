#include "fetch/cut_answer.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "content-length:";
constexpr std::string_view kBlanks = " \t";

bool StartsWithIgnoringCase(std::string_view text, std::string_view lower_pattern) {
  if (text.size() < lower_pattern.size()) return false;
  for (std::size_t i = 0; i < lower_pattern.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_pattern[i]) return false;
  }
  return true;
}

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
  for (std::size_t feed = header.find('\n'); feed != std::string_view::npos;) {
    const std::size_t line_start = feed + 1;
    feed = header.find('\n', line_start);
    if (feed == std::string_view::npos) break;
    std::string_view line = header.substr(line_start, feed - line_start);
    if (!StartsWithIgnoringCase(line, kContentLength)) continue;
    if (seen) return std::nullopt;
    seen = true;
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
