#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "fetch/geo_page_answer.h"
#include "http/answer_framing.h"
#include "net/page_socket.h"

// The receiving of one answer, the same for a plain connection and a kept TLS one: one loop, one
// rule for the room the text takes (the framer's) and one bound for every wait.

/// One receive on the connection: at most capacity bytes into buffer, waiting at most bound.
using ReceiveCall = std::function<SocketReceive(char* buffer, std::size_t capacity,
                                                std::chrono::microseconds bound)>;

/// What receiving one answer gave.
struct AnswerReceipt {
  GeoPageAnswer answer;
  /// A byte of an answer came, of an interim answer too.
  bool started = false;
  /// How the receiving ended: kData when the answer ended by its own framing, reached the cap or
  /// could not be framed; otherwise what the last receive said, kTimedOut for the deadline too.
  ReceiveStatus end = ReceiveStatus::kData;
  /// The answer ended by its own framing, which keeps the connection, and no byte came after it.
  bool keeps_connection = false;
};

/// Receives one answer on a connection as AnswerFramer frames it for connection, each wait at
/// most wait_bound and everything by deadline, until the answer ends by its framing, reaches
/// max_bytes or cannot be framed, or a receive brings no bytes (the host's close, a reset, a
/// failure, a silence of one bound). Nothing more is read once the answer has ended. The answer
/// holds the framer's text (none when the answer cannot be framed), ended_by_deadline when the
/// deadline ended the receiving (not a silence of a whole bound), reached_cap, whether its head
/// or its chunked body was cut short, and as failure_cause the receive's own
/// (ReceiveFailureCause) or "the answer's framing was broken (" and what is wrong ")".
AnswerReceipt ReceiveAnswer(const ReceiveCall& receive, AnswerFramer::Connection connection,
                            std::chrono::steady_clock::time_point deadline,
                            std::chrono::microseconds wait_bound, std::size_t max_bytes);
