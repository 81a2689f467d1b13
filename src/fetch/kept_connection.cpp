#include "fetch/kept_connection.h"

#include <algorithm>
#include <string>
#include <utility>

#include "http/answer_framing.h"
#include "net/failure_words.h"

KeptConnection::KeptConnection(PageSocketPtr socket, TlsConnectionPtr tls, const TlsCalls& calls)
    : socket_(std::move(socket)), tls_(std::move(tls)), calls_(calls) {}

KeptConnection::~KeptConnection() {
  // A close or a reset of the host's that has come is read first: a connection that the host
  // has reset gets no close_notify. The end of a run must not wait on a host that has stopped
  // reading.
  StillOpen();
  calls_.close(*tls_, std::chrono::microseconds::zero());
}

bool KeptConnection::StillOpen() {
  const SocketReceive got =
      calls_.receive(*tls_, buffer_.data(), buffer_.size(), std::chrono::microseconds::zero());
  return got.status == ReceiveStatus::kTimedOut;
}

KeptExchange KeptConnection::Exchange(std::string_view request,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::chrono::microseconds wait_bound, std::size_t max_bytes) {
  KeptExchange exchange;
  GeoPageAnswer& answer = exchange.answer;
  const RequestSend sent =
      SendRequest([&](std::string_view bytes,
                      std::chrono::microseconds bound) { return calls_.send(*tls_, bytes, bound); },
                  request, deadline, wait_bound);
  if (sent != RequestSend::kSent) {
    answer.ended_by_deadline = sent == RequestSend::kOutOfTime;
    exchange.failed_before_answer = !answer.ended_by_deadline;
    answer.failure_cause = answer.ended_by_deadline
                               ? std::string(ReceiveFailureCause(ReceiveStatus::kTimedOut))
                               : std::string(kRequestNotSentCause);
    return exchange;
  }

  AnswerFramer framer(max_bytes);
  ReceiveStatus end = ReceiveStatus::kData;
  while (framer.state() == AnswerFramer::State::kMore) {
    const std::chrono::microseconds bound = WaitWithin(deadline, wait_bound);
    if (bound == bound.zero()) {
      answer.ended_by_deadline = true;
      end = ReceiveStatus::kTimedOut;
      break;
    }
    const SocketReceive got = calls_.receive(*tls_, buffer_.data(), buffer_.size(), bound);
    if (got.status != ReceiveStatus::kData) {
      end = got.status;
      // A wait cut short by the deadline ended the receiving, not a silence of the host.
      answer.ended_by_deadline = got.status == ReceiveStatus::kTimedOut && bound < wait_bound;
      break;
    }
    framer.Take(std::string_view(buffer_.data(), std::min(got.count, buffer_.size())));
  }
  framer.TakeEnd();
  exchange.failed_before_answer =
      !framer.started() && (end == ReceiveStatus::kClosed || end == ReceiveStatus::kReset ||
                            end == ReceiveStatus::kFailed);
  // An answer that ended by its own framing owes nothing to what the connection did after it.
  answer.failure_cause = ReceiveFailureCause(end);
  exchange.keep = framer.keeps_connection();
  answer.reached_cap = framer.state() == AnswerFramer::State::kFull;
  answer.body_cut_short = framer.body_cut_short();
  if (framer.state() == AnswerFramer::State::kMalformed) {
    answer.failure_cause =
        "the answer's framing was broken (" + std::string(framer.problem()) + ")";
  } else {
    answer.text = std::move(framer.text());
  }
  return exchange;
}
