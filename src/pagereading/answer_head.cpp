#include "pagereading/answer_head.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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

std::string_view FirstLine(std::string_view response) {
  return response.substr(0, response.find_first_of("\r\n"));
}

std::optional<int> StatusCode(std::string_view response) {
  std::string_view line = FirstLine(response);
  if (!line.starts_with("HTTP/")) return std::nullopt;
  line.remove_prefix(5);
  const std::size_t version_end = line.find_first_not_of("0123456789.");
  if (version_end == 0 || version_end == std::string_view::npos || !IsDigit(line[0])) {
    return std::nullopt;
  }
  line.remove_prefix(version_end);
  if (line.size() < 4 || line[0] != ' ' || !IsDigit(line[1]) || !IsDigit(line[2]) ||
      !IsDigit(line[3])) {
    return std::nullopt;
  }
  if (line.size() > 4 && line[4] != ' ') return std::nullopt;
  return (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
}

bool IsHostFailure(std::string_view response) {
  const std::optional<int> status = StatusCode(response);
  return status && (*status == 429 || (*status >= 500 && *status <= 599));
}

std::size_t FindHeaderAtLineStart(std::string_view response, std::string_view name,
                                  std::size_t from) {
  std::size_t line = from;
  if (line != 0 && line <= response.size() && response[line - 1] != '\n') {
    const std::size_t feed = response.find('\n', line);
    if (feed == std::string_view::npos) return std::string_view::npos;
    line = feed + 1;
  }
  while (line < response.size()) {
    const std::string_view rest = response.substr(line);
    if (StartsWithIgnoringCase(rest, name)) return line;
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) break;
    line += feed + 1;
  }
  return std::string_view::npos;
}

std::optional<std::string_view> HeaderValue(std::string_view response, std::string_view name) {
  const std::size_t line = FindHeaderAtLineStart(response, name);
  if (line == std::string_view::npos) return std::nullopt;
  std::string_view value = response.substr(line + name.size());
  value = value.substr(0, value.find_first_of("\r\n"));
  const std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::string_view();
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}
