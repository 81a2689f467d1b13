#include "net/transport.h"

#include <algorithm>

#include "net/failure_words.h"

std::chrono::microseconds WaitBound(std::int32_t timeout_value) {
  return std::chrono::seconds(timeout_value / 1024) +
         std::chrono::microseconds((timeout_value % 1024) * 1024);
}

std::chrono::microseconds WaitWithin(std::chrono::steady_clock::time_point deadline,
                                     std::chrono::microseconds wait_bound) {
  return std::min(TimeLeftUntil(deadline), wait_bound);
}

RequestSend SendRequest(
    const std::function<std::ptrdiff_t(std::string_view, std::chrono::microseconds)>& send,
    std::string_view request, std::chrono::steady_clock::time_point deadline,
    std::chrono::microseconds wait_bound) {
  while (!request.empty()) {
    const std::chrono::microseconds bound = WaitWithin(deadline, wait_bound);
    if (bound == bound.zero()) return RequestSend::kOutOfTime;
    const std::ptrdiff_t sent = send(request, bound);
    if (sent <= 0) return RequestSend::kFailed;
    request.remove_prefix(std::min(static_cast<std::size_t>(sent), request.size()));
  }
  return RequestSend::kSent;
}

std::string_view RequestSendFailureCause(RequestSend sent) {
  switch (sent) {
    case RequestSend::kSent:
      return {};
    case RequestSend::kOutOfTime:
      return ReceiveFailureCause(ReceiveStatus::kTimedOut);
    case RequestSend::kFailed:
      break;
  }
  return kRequestNotSentCause;
}
