// TLS over page sockets with the system's OpenSSL 3. The session reads and writes two memory
// buffers, and this file carries their bytes to and from the socket with SendOnSocket and
// ReceiveFromSocket, so every wait is one of the socket layer's, bounded as the caller asks.
//
// In TLS 1.3 the handshake is done on the client's side as soon as its Finished message is
// written. That message is held back and goes out in one send with the first record of the
// request: sent alone, it would leave the request waiting for its acknowledgement (Nagle's
// algorithm), a whole round trip per page.

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "net/posix/openssl_library.h"
#include "net/tls_connection.h"
#include "net/tls_version.h"

struct TlsClientConfig {
  const OpenSslLibrary* ssl = nullptr;
  SSL_CTX* context = nullptr;
  // The session of the last connection that had one to offer, and the host it was made with.
  SSL_SESSION* session = nullptr;
  std::string session_host;
};

struct TlsConnection {
  const OpenSslLibrary* ssl = nullptr;
  TlsClientConfig* config = nullptr;
  SSL* session = nullptr;
  std::string host;
  bool established = false;
  BIO* incoming = nullptr;  // owned by the session
  BIO* outgoing = nullptr;  // owned by the session
  PageSocket* socket = nullptr;
  bool peer_closed = false;
  std::optional<ReceiveStatus> end;  // kClosed, kReset or kFailed, once the connection has ended
  std::array<char, 16384> buffer{};  // one read from the socket
};

namespace {

using Clock = std::chrono::steady_clock;

// Sends whatever the session has written, in sends as large as the socket takes.
bool SendWritten(TlsConnection& connection, Clock::time_point until) {
  std::array<char, 16384 + 2048> chunk;
  for (;;) {
    const int taken =
        connection.ssl->BIO_read(connection.outgoing, chunk.data(), static_cast<int>(chunk.size()));
    if (taken <= 0) return true;
    if (!SendAllOnSocket(*connection.socket,
                         std::string_view(chunk.data(), static_cast<std::size_t>(taken)), until)) {
      return false;
    }
  }
}

// Reads once from the socket into the session; false when nothing more can come in time.
bool ReceiveInto(TlsConnection& connection, Clock::time_point until, ReceiveStatus& status_if_not) {
  const SocketReceive got = ReceiveFromSocket(*connection.socket, connection.buffer.data(),
                                              connection.buffer.size(), TimeLeftUntil(until));
  switch (got.status) {
    case ReceiveStatus::kData:
      return connection.ssl->BIO_write(connection.incoming, connection.buffer.data(),
                                       static_cast<int>(got.count)) == static_cast<int>(got.count);
    case ReceiveStatus::kClosed:
      // From now on the session reads the end of its input as the peer's close.
      connection.peer_closed = true;
      connection.ssl->BIO_ctrl(connection.incoming, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
      return true;
    case ReceiveStatus::kTimedOut:
    case ReceiveStatus::kReset:
    case ReceiveStatus::kFailed:
      status_if_not = got.status;
      return false;
  }
  return false;
}

// Why OpenSSL ended the handshake: the reason of its last error, one line of its own words
// ("unsupported protocol", "tlsv1 alert protocol version").
void SayWhyRefused(const OpenSslLibrary& ssl, const TlsConnection& connection, TlsStart& start) {
  const unsigned long error = ssl.ERR_peek_last_error();
  // A close in the middle of the handshake shows as an end of input OpenSSL did not expect.
  if (connection.peer_closed &&
      (error == 0 || ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    start.failure = TlsFailure::kClosed;
    return;
  }
  start.failure = TlsFailure::kRefused;
  const char* reason = error == 0 ? nullptr : ssl.ERR_reason_error_string(error);
  start.reason = reason ? reason : "no reason given";
}

// The version the session settled on, in TLS's own numbering, which is OpenSSL's.
std::uint16_t SettledVersion(const OpenSslLibrary& ssl, const SSL& session) {
  const int version = ssl.SSL_version(&session);
  return version > 0 && version <= 0xFFFF ? static_cast<std::uint16_t>(version)
                                          : kUnknownTlsVersion;
}

bool IsIpv4Literal(const std::string& host) {
  in_addr address;
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

void TlsClientConfigDeleter::operator()(TlsClientConfig* config) const {
  if (config->session) config->ssl->SSL_SESSION_free(config->session);
  config->ssl->SSL_CTX_free(config->context);
  delete config;
}

bool TlsLibraryLoads() {
  return LoadOpenSsl() != nullptr;
}

TlsClientConfigPtr MakeTlsClientConfig() {
  // Loaded here, at the first move to HTTPS: a plain run never loads OpenSSL.
  const OpenSslLibrary* const ssl = LoadOpenSsl();
  if (!ssl) return nullptr;
  SSL_CTX* context = ssl->SSL_CTX_new(ssl->TLS_client_method());
  if (!context) return nullptr;
  TlsClientConfigPtr config(new TlsClientConfig{ssl, context, nullptr, {}});
  // Many hosts close the connection without a close_notify; HTTP/1.0 reads to the close.
  ssl->SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  ssl->SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (ssl->SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1 ||
      ssl->SSL_CTX_set_default_verify_paths(context) != 1) {
    return nullptr;
  }
  return config;
}

void TlsConnectionDeleter::operator()(TlsConnection* connection) const {
  // TLS 1.3 sends its session tickets after the handshake: the session is taken at the end, with
  // whatever has come.
  const OpenSslLibrary& ssl = *connection->ssl;
  if (connection->established) {
    SSL_SESSION* session = ssl.SSL_get1_session(connection->session);
    if (session && ssl.SSL_SESSION_is_resumable(session) == 1) {
      if (connection->config->session) ssl.SSL_SESSION_free(connection->config->session);
      connection->config->session = session;
      connection->config->session_host = connection->host;
    } else if (session) {
      ssl.SSL_SESSION_free(session);
    }
  }
  ssl.SSL_free(connection->session);
  delete connection;
}

TlsStart StartTls(TlsClientConfig& config, PageSocket& socket, std::string_view host,
                  std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  TlsStart start;
  const OpenSslLibrary& ssl = *config.ssl;
  TlsConnectionPtr connection(new TlsConnection);
  connection->ssl = &ssl;
  connection->socket = &socket;
  connection->session = ssl.SSL_new(config.context);
  if (!connection->session) return start;
  connection->incoming = ssl.BIO_new(ssl.BIO_s_mem());
  connection->outgoing = ssl.BIO_new(ssl.BIO_s_mem());
  if (!connection->incoming || !connection->outgoing) {
    ssl.BIO_free(connection->incoming);
    ssl.BIO_free(connection->outgoing);
    return start;
  }
  ssl.SSL_set_bio(connection->session, connection->incoming, connection->outgoing);
  ssl.SSL_set_connect_state(connection->session);

  const std::string name(host);
  SSL* session = connection->session;
  // An address is checked against the certificate's addresses and never sent as a name.
  const bool named =
      IsIpv4Literal(name)
          ? ssl.X509_VERIFY_PARAM_set1_ip_asc(ssl.SSL_get0_param(session), name.c_str()) == 1
          : ssl.SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                         const_cast<char*>(name.c_str())) == 1 &&
                ssl.SSL_set1_host(session, name.c_str()) == 1;
  if (!named) return start;
  ssl.SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  connection->config = &config;
  connection->host = name;
  // A session offered for resumption is one the same host gave: the certificate it was made
  // with was checked for this name.
  if (config.session && config.session_host == name) {
    ssl.SSL_set_session(session, config.session);
  }

  for (;;) {
    ssl.ERR_clear_error();
    const int done = ssl.SSL_do_handshake(session);
    if (done == 1) break;
    if (ssl.SSL_get_error(session, done) != SSL_ERROR_WANT_READ) {
      const long verified = ssl.SSL_get_verify_result(session);
      if (verified != X509_V_OK) {
        start.status = TlsStartStatus::kCertificateRejected;
        start.certificate_problem = ssl.X509_verify_cert_error_string(verified);
        // The alert that says why, if the socket takes it at once.
        SendWritten(*connection, Clock::now());
      } else {
        SayWhyRefused(ssl, *connection, start);
      }
      return start;
    }
    ReceiveStatus status = ReceiveStatus::kFailed;
    if (!SendWritten(*connection, until)) {
      start.failure = TlsFailure::kNotSent;
      return start;
    }
    if (connection->peer_closed || !ReceiveInto(*connection, until, status)) {
      start.failure = HandshakeFailureOf(connection->peer_closed ? ReceiveStatus::kClosed : status);
      return start;
    }
  }
  // The context's minimum already keeps OpenSSL from settling below TLS 1.2; the version is judged
  // once more, as the Windows build judges it, so that the rule does not rest on one setting.
  if (const std::uint16_t version = SettledVersion(ssl, *session); !IsAcceptedTlsVersion(version)) {
    start.failure = TlsFailure::kRefused;
    start.reason = TlsVersionRefusal(version);
    return start;
  }
  connection->established = true;
  start.status = TlsStartStatus::kEstablished;
  start.connection = std::move(connection);
  return start;
}

std::ptrdiff_t SendOnTls(TlsConnection& connection, std::string_view bytes,
                         std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  if (connection.end || bytes.empty()) return -1;
  const int offered = static_cast<int>(std::min<std::size_t>(bytes.size(), 16384));
  connection.ssl->ERR_clear_error();
  const int taken = connection.ssl->SSL_write(connection.session, bytes.data(), offered);
  if (taken <= 0 || !SendWritten(connection, until)) return -1;
  return taken;
}

SocketReceive ReceiveFromTls(TlsConnection& connection, char* buffer, std::size_t capacity,
                             std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  if (connection.end) return {*connection.end, 0};
  const int room = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
  for (;;) {
    connection.ssl->ERR_clear_error();
    const int got = connection.ssl->SSL_read(connection.session, buffer, room);
    if (got > 0) return {ReceiveStatus::kData, static_cast<std::size_t>(got)};
    const int error = connection.ssl->SSL_get_error(connection.session, got);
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
      if (status != ReceiveStatus::kTimedOut) connection.end = status;
      return {status, 0};
    }
  }
}

void CloseTls(TlsConnection& connection, std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  // After a reset or a fatal error the session may say nothing more.
  if (!connection.end || *connection.end == ReceiveStatus::kClosed) {
    connection.ssl->ERR_clear_error();
    connection.ssl->SSL_shutdown(connection.session);
    SendWritten(connection, until);
  }
  connection.end = ReceiveStatus::kClosed;
}
