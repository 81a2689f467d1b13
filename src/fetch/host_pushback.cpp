#include "fetch/host_pushback.h"

#include <limits>

#include "http/answer_head.h"
#include "http/http_date.h"

namespace {

constexpr std::uint64_t kLargestCount = std::numeric_limits<std::uint64_t>::max();

// A delay given as "1*DIGIT".
std::optional<std::uint64_t> DelaySeconds(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    seconds = seconds > (kLargestCount - digit) / 10 ? kLargestCount : seconds * 10 + digit;
  }
  return seconds;
}

}  // namespace

bool IsRefusal(std::string_view answer) {
  return StatusCode(answer) == 403;
}

std::optional<std::uint64_t> AskedWaitSeconds(std::string_view answer,
                                              std::chrono::sys_seconds now) {
  const std::optional<int> status = StatusCode(answer);
  if (status != 429 && status != 503) return std::nullopt;
  const std::optional<std::string_view> value = HeaderValue(answer, "Retry-After:");
  if (!value) return std::nullopt;
  if (std::optional<std::uint64_t> seconds = DelaySeconds(*value)) return seconds;
  const std::optional<std::chrono::sys_seconds> until = ReadHttpDate(*value);
  if (!until) return std::nullopt;
  const std::optional<std::string_view> sent = HeaderValue(answer, "Date:");
  const std::optional<std::chrono::sys_seconds> answered =
      sent ? ReadHttpDate(*sent) : std::nullopt;
  const std::chrono::seconds wait = *until - answered.value_or(now);
  return wait.count() > 0 ? static_cast<std::uint64_t>(wait.count()) : 0;
}
