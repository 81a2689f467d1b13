#include "fetch/answer_judgement.h"

#include <cstddef>
#include <optional>

#include "http/answer_head.h"

bool IsMoveToHttps(std::string_view answer, std::string_view host, std::string_view path) {
  const std::optional<int> status = StatusCode(answer);
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return false;
  }
  const std::optional<std::string_view> location = LocationValue(answer);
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

bool IsCutAnswer(const GeoPageAnswer& answer) {
  if (answer.reached_cap) return false;
  if (answer.body_cut_short || answer.head_cut_short) return true;
  const std::optional<int> status = StatusCode(answer.text);
  // Such an answer has no body whatever its head announces: the head is all of it.
  if (status && StatusHasNoBody(*status)) {
    return answer.ended_by_deadline && BodyStart(answer.text) == std::string_view::npos;
  }
  if (const std::optional<std::size_t> length = AnnouncedBodyLength(answer.text)) {
    return answer.text.size() - BodyStart(answer.text) < *length;
  }
  return answer.ended_by_deadline;
}
