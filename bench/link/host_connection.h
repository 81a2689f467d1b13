#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "test_certificates.h"

/// How far one step of a connection got without waiting.
enum class Step {
  kDone,    // the step is over
  kWait,    // the step waits for the socket: poll for wants()
  kEnd,     // the peer ended its side in order
  kFailed,  // the connection broke or the peer broke TLS
};

/// The server side's TLS settings: the host's certificate with its key, TLS 1.2 at least, and a
/// close without close_notify read as an end, as HTTP/1.0 clients often close. Throws
/// std::runtime_error when OpenSSL refuses them.
SSL_CTX* NewServerTls(const KeyAndCertificate& certificate);

/// One accepted connection of the stand-in geo host, plain or over TLS, on a non-blocking socket
/// that it owns. Every step goes as far as it can without waiting.
class HostConnection {
 public:
  /// tls null: a plain connection.
  HostConnection(int fd, SSL_CTX* tls);
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  int fd() const { return fd_; }
  /// What the step that gave kWait waits for: POLLIN or POLLOUT.
  short wants() const { return wants_; }

  /// The TLS handshake; kDone at once for a plain connection.
  Step Handshake();
  /// Whether the handshake resumed an earlier session.
  bool resumed() const;
  /// Adds what has come to into: kDone when something came.
  Step Receive(std::string& into);
  /// Sends from the front of rest and takes off what went: kDone when rest is empty.
  Step Send(std::string_view& rest);
  /// Ends the sending side: close_notify over TLS, then the TCP half-close.
  Step CloseSending();
  /// Reads and drops whatever still comes, bypassing TLS; kEnd when the peer has closed.
  Step Drain();

 private:
  Step TlsStep(int result);

  int fd_;
  SSL* tls_ = nullptr;
  short wants_;
};
