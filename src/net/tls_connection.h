#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/page_socket.h"

// TLS over one established connection of page_socket.h, as the fetch uses it once the geo host
// has moved to HTTPS. The platform's own TLS does the work (OpenSSL 3 on Linux, Schannel on
// Windows); its records travel through SendOnSocket and ReceiveFromSocket, so every wait keeps the
// caller's bound. Every operation is quiet, as those of page_socket.h are: a failure shows only in
// its result.

/// What every TLS connection of a run shares: TLS 1.2 at least, the system's own trust store.
/// What it holds is the platform's own.
struct TlsClientConfig;
struct TlsClientConfigDeleter {
  void operator()(TlsClientConfig* config) const;
};
using TlsClientConfigPtr = std::unique_ptr<TlsClientConfig, TlsClientConfigDeleter>;

/// True when the platform's TLS library is there: on Linux, when libssl.so.3 and libcrypto.so.3
/// load and export every call the connections make (loaded at the first call, kept after it);
/// Windows always has Schannel. Without it no TLS connection can be made, whatever the host.
bool TlsLibraryLoads();

/// Made once per run, since loading the trust store takes tens of milliseconds. Null when the
/// platform's TLS cannot be set up at all. It also keeps the session of the run's connections, so
/// that a new connection to the same host resumes it where the platform's TLS can (a shorter
/// handshake, without the certificate chain); it must outlive every connection made with it.
TlsClientConfigPtr MakeTlsClientConfig();

/// One TLS session over a PageSocket, which must outlive it.
struct TlsConnection;
struct TlsConnectionDeleter {
  void operator()(TlsConnection* connection) const;
};
using TlsConnectionPtr = std::unique_ptr<TlsConnection, TlsConnectionDeleter>;

enum class TlsStartStatus {
  kEstablished,          // the handshake is done and the host's certificate verified
  kFailed,               // the handshake failed or ran out of time: a failed attempt like any other
  kCertificateRejected,  // the host's certificate failed verification: never retried
};
/// Why a handshake failed (kFailed), as far as the connection can tell.
enum class TlsFailure {
  kRefused,   // the TLS layer ended it (an alert of the host's, or a fault of its own): see reason
  kTimedOut,  // the host did not answer within the bound
  kReset,     // the host reset the connection
  kClosed,    // the host closed the connection
  kBroken,    // the connection failed otherwise, or a wait for it did
  kNotSent,   // a handshake message could not be sent
  kNotSetUp,  // the session could not be set up
};
/// How a handshake ended when the connection under it gave no more: a silence, a reset or a close
/// of the host's, or any other failure.
TlsFailure HandshakeFailureOf(ReceiveStatus status);

struct TlsStart {
  TlsStartStatus status = TlsStartStatus::kFailed;
  TlsConnectionPtr connection;      // set for kEstablished only
  std::string certificate_problem;  // for kCertificateRejected: the platform's reason, one line
  TlsFailure failure = TlsFailure::kNotSetUp;  // for kFailed
  std::string reason;  // for kFailed with kRefused: the platform's reason, one line
};

/// Makes the TLS handshake over socket as a client of host: the name goes out as SNI, the chain is
/// verified against the system's trust store and the name checked against the certificate. No
/// setting turns the verification off. Waits at most bound in all.
TlsStart StartTls(TlsClientConfig& config, PageSocket& socket, std::string_view host,
                  std::chrono::microseconds bound);

/// As SendOnSocket, over TLS: the number of bytes taken (1 to bytes.size()), or -1.
std::ptrdiff_t SendOnTls(TlsConnection& connection, std::string_view bytes,
                         std::chrono::microseconds bound);

/// As ReceiveFromSocket, of decrypted bytes. A close of the host without a TLS close_notify gives
/// kClosed as a close_notify does, after every byte that came before it: HTTP/1.0 reads to the
/// close, and many hosts close without one.
SocketReceive ReceiveFromTls(TlsConnection& connection, char* buffer, std::size_t capacity,
                             std::chrono::microseconds bound);

/// Says the close to the host (TLS close_notify) and sends it, waiting at most bound for the
/// connection to take it; a bound of zero sends it only when that needs no wait. After it the
/// connection neither sends nor receives. Quiet: a connection that has failed or ended only stays
/// so.
void CloseTls(TlsConnection& connection, std::chrono::microseconds bound);
