#include "fetch/kept_connection.h"

#include <algorithm>
#include <string>
#include <utility>

#include "fetch/answer_receiving.h"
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
    answer.failure_cause = RequestSendFailureCause(sent);
    return exchange;
  }

  AnswerReceipt receipt = ReceiveAnswer(
      [&](char* buffer, std::size_t capacity, std::chrono::microseconds bound) {
        return calls_.receive(*tls_, buffer, capacity, bound);
      },
      AnswerFramer::Connection::kKept, deadline, wait_bound, max_bytes);
  exchange.failed_before_answer = !receipt.started && (receipt.end == ReceiveStatus::kClosed ||
                                                       receipt.end == ReceiveStatus::kReset ||
                                                       receipt.end == ReceiveStatus::kFailed);
  exchange.keep = receipt.keeps_connection;
  exchange.answer = std::move(receipt.answer);
  return exchange;
}
