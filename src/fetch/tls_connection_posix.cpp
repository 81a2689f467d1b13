// TLS over page sockets with the system's OpenSSL 3. The session reads and writes two memory
// buffers, and this file carries their bytes to and from the socket with SendOnSocket and
// ReceiveFromSocket, so every wait is one of the socket layer's, bounded as the caller asks.
//
// In TLS 1.3 the handshake is done on the client's side as soon as its Finished message is
// written. That message is held back and goes out in one send with the first record of the
// request: sent alone, it would leave the request waiting for its acknowledgement (Nagle's
// algorithm), a whole round trip per page.

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string>

#include "fetch/tls_connection.h"

struct TlsClientConfig {
  SSL_CTX* context = nullptr;
};

struct TlsConnection {
  SSL* session = nullptr;
  BIO* incoming = nullptr;  // owned by the session
  BIO* outgoing = nullptr;  // owned by the session
  PageSocket* socket = nullptr;
  bool peer_closed = false;
  std::optional<ReceiveStatus> end;  // kClosed or kFailed, once the connection has ended
  std::array<char, 16384> buffer{};  // one read from the socket
};

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds Left(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(until - Clock::now());
  return std::max(left, std::chrono::microseconds::zero());
}

// Sends whatever the session has written, in sends as large as the socket takes.
bool SendWritten(TlsConnection& connection, Clock::time_point until) {
  std::array<char, 16384 + 2048> chunk;
  for (;;) {
    const int taken = BIO_read(connection.outgoing, chunk.data(), static_cast<int>(chunk.size()));
    if (taken <= 0) return true;
    std::string_view rest(chunk.data(), static_cast<std::size_t>(taken));
    while (!rest.empty()) {
      const std::ptrdiff_t sent = SendOnSocket(*connection.socket, rest, Left(until));
      if (sent <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
}

// Reads once from the socket into the session; false when nothing more can come in time.
bool ReceiveInto(TlsConnection& connection, Clock::time_point until, ReceiveStatus& status_if_not) {
  const SocketReceive got = ReceiveFromSocket(*connection.socket, connection.buffer.data(),
                                              connection.buffer.size(), Left(until));
  switch (got.status) {
    case ReceiveStatus::kData:
      return BIO_write(connection.incoming, connection.buffer.data(),
                       static_cast<int>(got.count)) == static_cast<int>(got.count);
    case ReceiveStatus::kClosed:
      // From now on the session reads the end of its input as the peer's close.
      connection.peer_closed = true;
      BIO_set_mem_eof_return(connection.incoming, 0);
      return true;
    case ReceiveStatus::kTimedOut:
    case ReceiveStatus::kFailed:
      status_if_not = got.status;
      return false;
  }
  return false;
}

bool IsIpv4Literal(const std::string& host) {
  in_addr address;
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

void TlsClientConfigDeleter::operator()(TlsClientConfig* config) const {
  SSL_CTX_free(config->context);
  delete config;
}

TlsClientConfigPtr MakeTlsClientConfig() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return nullptr;
  TlsClientConfigPtr config(new TlsClientConfig{context});
  // Many hosts close the connection without a close_notify; HTTP/1.0 reads to the close.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(context) != 1) {
    return nullptr;
  }
  return config;
}

void TlsConnectionDeleter::operator()(TlsConnection* connection) const {
  SSL_free(connection->session);
  delete connection;
}

TlsStart StartTls(TlsClientConfig& config, PageSocket& socket, std::string_view host,
                  std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  TlsStart start;
  TlsConnectionPtr connection(new TlsConnection);
  connection->socket = &socket;
  connection->session = SSL_new(config.context);
  if (!connection->session) return start;
  connection->incoming = BIO_new(BIO_s_mem());
  connection->outgoing = BIO_new(BIO_s_mem());
  if (!connection->incoming || !connection->outgoing) {
    BIO_free(connection->incoming);
    BIO_free(connection->outgoing);
    return start;
  }
  SSL_set_bio(connection->session, connection->incoming, connection->outgoing);
  SSL_set_connect_state(connection->session);

  const std::string name(host);
  SSL* session = connection->session;
  // An address is checked against the certificate's addresses and never sent as a name.
  const bool named = IsIpv4Literal(name)
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), name.c_str()) == 1
                         : SSL_set_tlsext_host_name(session, name.c_str()) == 1 &&
                               SSL_set1_host(session, name.c_str()) == 1;
  if (!named) return start;
  SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);

  for (;;) {
    ERR_clear_error();
    const int done = SSL_do_handshake(session);
    if (done == 1) break;
    if (SSL_get_error(session, done) != SSL_ERROR_WANT_READ) {
      const long verified = SSL_get_verify_result(session);
      if (verified != X509_V_OK) {
        start.status = TlsStartStatus::kCertificateRejected;
        start.certificate_problem = X509_verify_cert_error_string(verified);
        // The alert that says why, if the socket takes it at once.
        SendWritten(*connection, Clock::now());
      }
      return start;
    }
    ReceiveStatus ignored;
    if (!SendWritten(*connection, until) || connection->peer_closed ||
        !ReceiveInto(*connection, until, ignored)) {
      return start;
    }
  }
  start.status = TlsStartStatus::kEstablished;
  start.connection = std::move(connection);
  return start;
}

std::ptrdiff_t SendOnTls(TlsConnection& connection, std::string_view bytes,
                         std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  if (connection.end || bytes.empty()) return -1;
  const int offered = static_cast<int>(std::min<std::size_t>(bytes.size(), 16384));
  ERR_clear_error();
  const int taken = SSL_write(connection.session, bytes.data(), offered);
  if (taken <= 0 || !SendWritten(connection, until)) return -1;
  return taken;
}

SocketReceive ReceiveFromTls(TlsConnection& connection, char* buffer, std::size_t capacity,
                             std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  if (connection.end) return {*connection.end, 0};
  const int room = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
  for (;;) {
    ERR_clear_error();
    const int got = SSL_read(connection.session, buffer, room);
    if (got > 0) return {ReceiveStatus::kData, static_cast<std::size_t>(got)};
    const int error = SSL_get_error(connection.session, got);
    if (error != SSL_ERROR_WANT_READ || connection.peer_closed) {
      // A close_notify, or the peer's close without one: every byte before it was given.
      const bool closed = error == SSL_ERROR_ZERO_RETURN || connection.peer_closed;
      connection.end = closed ? ReceiveStatus::kClosed : ReceiveStatus::kFailed;
      return {*connection.end, 0};
    }
    // Reading may have made something to say (the answer to a key update). The host may have
    // stopped reading, so a failure here does not end the receiving.
    SendWritten(connection, until);
    ReceiveStatus status = ReceiveStatus::kFailed;
    if (!ReceiveInto(connection, until, status)) {
      if (status == ReceiveStatus::kFailed) connection.end = status;
      return {status, 0};
    }
  }
}
