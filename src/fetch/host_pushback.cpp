#include "fetch/host_pushback.h"

#include "http/answer_head.h"
#include "http/ascii_text.h"
#include "http/http_date.h"

bool IsRefusal(std::string_view answer) {
  return StatusCode(answer) == 403;
}

std::optional<std::uint64_t> AskedWaitSeconds(std::string_view answer,
                                              std::chrono::sys_seconds now) {
  const std::optional<int> status = StatusCode(answer);
  if (status != 429 && status != 503) return std::nullopt;
  const std::optional<std::string_view> value = HeaderValue(answer, "Retry-After:");
  if (!value) return std::nullopt;
  // A delay in seconds ("1*DIGIT"), else a date.
  if (std::optional<std::uint64_t> seconds = ReadDecimalCount(*value)) return seconds;
  const std::optional<std::chrono::sys_seconds> until = ReadHttpDate(*value);
  if (!until) return std::nullopt;
  const std::optional<std::string_view> sent = HeaderValue(answer, "Date:");
  const std::optional<std::chrono::sys_seconds> answered =
      sent ? ReadHttpDate(*sent) : std::nullopt;
  const std::chrono::seconds wait = *until - answered.value_or(now);
  return wait.count() > 0 ? static_cast<std::uint64_t>(wait.count()) : 0;
}
