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
  /// The answer came over TLS, the host having moved to HTTPS.
  bool secure = false;
  /// Set when the host's certificate failed verification: the platform's reason, one line. The
  /// text is then empty, and the run must not go on with this host.
  std::optional<std::string> certificate_problem{};
};
