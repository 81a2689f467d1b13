#include "fetch/answer_receiving.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "net/failure_words.h"
#include "net/transport.h"

namespace {

// One TLS record's text: a plain connection gives what has come, up to this, in one read too.
constexpr std::size_t kReceiveBytes = 16384;

AnswerFramer::ReceivingEnd EndOfReceiving(ReceiveStatus status) {
  return status == ReceiveStatus::kClosed ? AnswerFramer::ReceivingEnd::kClosed
                                          : AnswerFramer::ReceivingEnd::kBroken;
}

}  // namespace

AnswerReceipt ReceiveAnswer(const ReceiveCall& receive, AnswerFramer::Connection connection,
                            std::chrono::steady_clock::time_point deadline,
                            std::chrono::microseconds wait_bound, std::size_t max_bytes) {
  AnswerReceipt receipt;
  GeoPageAnswer& answer = receipt.answer;
  AnswerFramer framer(max_bytes, connection);
  std::array<char, kReceiveBytes> buffer;
  while (framer.state() == AnswerFramer::State::kMore) {
    const std::chrono::microseconds bound = WaitWithin(deadline, wait_bound);
    if (bound == bound.zero()) {
      answer.ended_by_deadline = true;
      receipt.end = ReceiveStatus::kTimedOut;
      break;
    }
    const SocketReceive got = receive(buffer.data(), buffer.size(), bound);
    if (got.status != ReceiveStatus::kData) {
      // A wait cut short by the deadline ended the receiving, not a silence of the host.
      answer.ended_by_deadline = got.status == ReceiveStatus::kTimedOut && bound < wait_bound;
      receipt.end = got.status;
      break;
    }
    framer.Take(std::string_view(buffer.data(), std::min(got.count, buffer.size())));
  }
  framer.TakeEnd(EndOfReceiving(receipt.end));
  receipt.started = framer.started();
  receipt.keeps_connection = framer.keeps_connection();
  // An answer that ended by its own framing owes nothing to what the connection did after it.
  answer.failure_cause = ReceiveFailureCause(receipt.end);
  answer.reached_cap = framer.state() == AnswerFramer::State::kFull;
  answer.body_cut_short = framer.body_cut_short();
  answer.head_cut_short = framer.head_cut_short();
  if (framer.state() == AnswerFramer::State::kMalformed) {
    answer.failure_cause =
        "the answer's framing was broken (" + std::string(framer.problem()) + ")";
  } else {
    answer.text = std::move(framer.text());
  }
  return receipt;
}
