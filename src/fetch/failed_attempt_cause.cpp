#include "fetch/failed_attempt_cause.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "fetch/answer_judgement.h"
#include "http/answer_head.h"

namespace {

std::string Bytes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string CutShort(const GeoPageAnswer& answer) {
  const std::string_view text = answer.text;
  if (answer.head_cut_short) return "the answer was cut short (the head was not complete)";
  if (answer.body_cut_short) {
    return "the answer was cut short (" + Bytes(text.size() - BodyStart(text)) +
           " of a chunked body without its last chunk)";
  }
  if (const std::optional<std::size_t> announced = AnnouncedBodyLength(text)) {
    const std::size_t body = text.size() - BodyStart(text);
    return "the answer was cut short (" + std::to_string(body) + " of " + Bytes(*announced) + ")";
  }
  return "the answer was cut short (" + Bytes(text.size()) + " when the time ran out)";
}

}  // namespace

std::string AttemptFailureCause(const GeoPageAnswer& answer) {
  const std::string_view text = answer.text;
  if (!answer.failure_cause.empty()) return answer.failure_cause;
  if (text.empty()) return "no answer";
  if (IsCutAnswer(answer)) return CutShort(answer);
  if (text.size() < kMinPageBytes) return "only " + Bytes(text.size()) + " arrived";
  if (IsHostFailure(text)) {
    return "the host answered " + std::string(ShownStatusLine(text));
  }
  return "no answer";
}

std::string_view ShownStatusLine(std::string_view answer) {
  return FirstLine(answer).substr(0, kShownStatusLineBytes);
}
