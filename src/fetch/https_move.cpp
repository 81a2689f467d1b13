#include "fetch/https_move.h"

#include <cstddef>
#include <optional>

#include "pagereading/answer_head.h"

namespace {

constexpr std::string_view kLocation = "location:";

}  // namespace

bool IsMoveToHttps(std::string_view answer, std::string_view host, std::string_view path) {
  const std::optional<int> status = StatusCode(answer);
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return false;
  }
  const std::optional<std::string_view> location = HeaderValue(answer, kLocation);
  if (!location) return false;
  std::string_view target = *location;
  constexpr std::string_view kScheme = "https://";
  if (!StartsWithIgnoringCase(target, kScheme)) return false;
  target.remove_prefix(kScheme.size());
  if (!StartsWithIgnoringCase(target, host)) return false;
  target.remove_prefix(host.size());
  if (target.starts_with(":443")) target.remove_prefix(4);
  return target == path;
}
