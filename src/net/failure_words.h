#pragma once

#include <string>
#include <string_view>

#include "net/page_socket.h"
#include "net/tls_connection.h"

// The words in which a fetch's answer says what went wrong on the way to it
// (GeoPageAnswer::failure_cause): each one line, lower case, without a full stop, for the user
// who must tell a wrong name from a closed port or an old TLS.

inline constexpr std::string_view kRequestNotSentCause = "the request could not be sent";
inline constexpr std::string_view kTlsNotSetUpCause = "TLS could not be set up";

/// text on one line, for words of a platform or a host that may run over several: every run of
/// blanks, tabs and line ends becomes one blank, and none is left at either end.
std::string OneLine(std::string_view text);

/// A platform's reason on one line (OneLine); "no reason given" when that leaves nothing.
std::string ReasonLine(std::string_view reason);

/// The cause of a lookup that found no address; empty for kFound.
std::string_view LookUpFailureCause(LookUpStatus status);

/// The cause of a connect that was not made; empty for kConnected.
std::string_view ConnectFailureCause(ConnectStatus status);

/// The cause of a handshake that failed: "the TLS handshake failed (" and the platform's reason
/// for a refusal (ReasonLine), otherwise how the connection ended under it.
std::string TlsFailureCause(TlsFailure failure, std::string_view reason);

/// The cause of a receiving that ended otherwise than at the host's close or with bytes; empty
/// for kData and kClosed. A wait that the deadline cut short counts as kTimedOut.
std::string_view ReceiveFailureCause(ReceiveStatus status);
