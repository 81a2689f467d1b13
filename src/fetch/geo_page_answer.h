#pragma once

#include <optional>
#include <string>

/// The raw bytes of one answer of the geo host, in order of arrival, headers included; may hold
/// any byte value and is empty when nothing arrived.
using ResponseText = std::string;

/// One fetch's answer, and what the driver needs to know of how it was received.
struct GeoPageAnswer {
  ResponseText text;
  /// The fetch's deadline ended the receiving (not a close, a reset or a silence of one bound).
  bool ended_by_deadline = false;
  /// The answer reached the size cap; whatever the host sent beyond it was not read.
  bool reached_cap = false;
  /// The framing of the answer showed its body short of its end: a chunked body whose last chunk
  /// never came. (A body short of its Content-Length shows in the text itself.)
  bool body_cut_short = false;
  /// The receiving ended before the empty line that ends the answer's head, so that what came
  /// cannot be told from a whole answer: over a kept connection however it ended, over plain
  /// HTTP by a reset, a silence or the deadline (the host's close there ends an answer of an
  /// older host, whose text is read as it came).
  bool head_cut_short = false;
  /// The answer came over TLS, the host having moved to HTTPS.
  bool secure = false;
  /// Set when the host's certificate failed verification: the platform's reason, one line. The
  /// text is then empty, and the run must not go on with this host.
  std::optional<std::string> certificate_problem{};
  /// Set when the proxy answered 407: it wants a user name and password, or other ones than
  /// those sent. No retry mends that, and the run must not go on.
  struct ProxyRefusal {
    std::string proxy;              // its host:port
    bool credentials_sent = false;  // a user name and password went with the request
  };
  std::optional<ProxyRefusal> proxy_refusal{};
  /// HTTPS is needed but the platform's TLS library could not be loaded: no retry mends that, and
  /// the run must not go on.
  bool tls_library_missing = false;
  /// What went wrong on the way, as the connection saw it, in words for the user ("the connection
  /// was refused"); empty when the connection saw nothing wrong and only the answer itself can
  /// tell (cut short, too short, a failure of the host's own). One line; host text in it is as
  /// the host sent it, not yet made safe for the console.
  std::string failure_cause{};
};
