#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "fetch/geo_page_answer.h"
#include "net/page_socket.h"
#include "net/tls_connection.h"
#include "net/transport.h"

/// What one request on a kept connection gave.
struct KeptExchange {
  GeoPageAnswer answer;
  /// The send failed, or the connection was closed or reset before the first byte of an answer.
  bool failed_before_answer = false;
  /// The answer ended by its own framing and the connection may carry the next request.
  bool keep = false;
};

/// One TLS connection to the geo host that carries HTTP/1.1 requests, one at a time, for as long
/// as the host keeps it (RFC 9112, section 9). Each answer is framed as AnswerFramer says.
class KeptConnection {
 public:
  /// Takes over an established TLS connection and the socket beneath it. calls must outlive it.
  KeptConnection(PageSocketPtr socket, TlsConnectionPtr tls, const TlsCalls& calls);
  /// Says the close to the host (close_notify), sent only if that needs no wait, and closes.
  ~KeptConnection();
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  /// True when nothing has come since the last answer: no byte, no close and no reset. Does not
  /// wait; a host's close that is still on its way is not seen.
  bool StillOpen();

  /// Sends request and receives its answer: each wait at most wait_bound, everything by
  /// deadline, at most max_bytes of text (the head as received and the body decoded). An answer
  /// that cannot be framed gives no text. After a failed send nothing is received.
  KeptExchange Exchange(std::string_view request, std::chrono::steady_clock::time_point deadline,
                        std::chrono::microseconds wait_bound, std::size_t max_bytes);

 private:
  PageSocketPtr socket_;
  TlsConnectionPtr tls_;  // after socket_: it goes first
  const TlsCalls& calls_;
  std::array<char, 16384> buffer_{};  // what StillOpen finds: one TLS record's text
};
