#include "fetch/https_move.h"

#include <cstddef>

namespace {

constexpr std::string_view kLocation = "location:";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The status of the first line when it is "HTTP/", a version, one blank and three digits, with
// nothing or a blank after them; 0 otherwise.
int StatusOf(std::string_view answer) {
  std::string_view line = answer.substr(0, answer.find_first_of("\r\n"));
  if (!line.starts_with("HTTP/")) return 0;
  line.remove_prefix(5);
  const std::size_t version_end = line.find_first_not_of("0123456789.");
  if (version_end == 0 || version_end == std::string_view::npos || !IsDigit(line[0])) return 0;
  line.remove_prefix(version_end);
  if (line.size() < 4 || line[0] != ' ' || !IsDigit(line[1]) || !IsDigit(line[2]) ||
      !IsDigit(line[3]) || (line.size() > 4 && line[4] != ' ')) {
    return 0;
  }
  return (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
}

// The value of the first Location header, trimmed; none when there is no such header.
bool FindLocation(std::string_view answer, std::string_view& value) {
  for (std::size_t line = 0; line < answer.size();) {
    const std::string_view rest = answer.substr(line);
    if (SameIgnoringCase(rest.substr(0, kLocation.size()), kLocation)) {
      value = rest.substr(kLocation.size());
      value = value.substr(0, value.find_first_of("\r\n"));
      const std::size_t first = value.find_first_not_of(" \t");
      value = first == std::string_view::npos
                  ? std::string_view()
                  : value.substr(first, value.find_last_not_of(" \t") - first + 1);
      return true;
    }
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) return false;
    line += feed + 1;
  }
  return false;
}

}  // namespace

bool IsMoveToHttps(std::string_view answer, std::string_view host, std::string_view path) {
  const int status = StatusOf(answer);
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return false;
  }
  std::string_view target;
  if (!FindLocation(answer, target)) return false;
  constexpr std::string_view kScheme = "https://";
  if (!SameIgnoringCase(target.substr(0, kScheme.size()), kScheme)) return false;
  target.remove_prefix(kScheme.size());
  if (!SameIgnoringCase(target.substr(0, host.size()), host)) return false;
  target.remove_prefix(host.size());
  if (target.starts_with(":443")) target.remove_prefix(4);
  return target == path;
}
