// The stand-in geo host's connections: the same steps over plain TCP and over TLS, so that the
// far side's loop reads the same for both ports.

#include "host_connection.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

constexpr std::size_t kChunk = 16384;

[[noreturn]] void Fail(const std::string& step) {
  char reason[256] = "unknown reason";
  if (const unsigned long error = ERR_get_error()) ERR_error_string_n(error, reason, sizeof reason);
  throw std::runtime_error("the far side's TLS: " + step + ": " + reason);
}

Step SocketStep(ssize_t result) {
  if (result > 0) return Step::kDone;
  if (result == 0) return Step::kEnd;
  return errno == EAGAIN || errno == EWOULDBLOCK ? Step::kWait : Step::kFailed;
}

}  // namespace

SSL_CTX* NewServerTls(const KeyAndCertificate& certificate) {
  SSL_CTX* context = NewServerContext(certificate);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    SSL_CTX_free(context);
    Fail("the lowest version");
  }
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return context;
}

HostConnection::HostConnection(int fd, SSL_CTX* tls) : fd_(fd), wants_(POLLIN) {
  if (!tls) return;
  tls_ = SSL_new(tls);
  if (!tls_ || SSL_set_fd(tls_, fd) != 1) {
    SSL_free(tls_);
    close(fd_);
    Fail("SSL_new");
  }
}

HostConnection::~HostConnection() {
  SSL_free(tls_);
  close(fd_);
}

Step HostConnection::TlsStep(int result) {
  if (result > 0) return Step::kDone;
  switch (SSL_get_error(tls_, result)) {
    case SSL_ERROR_WANT_READ:
      wants_ = POLLIN;
      return Step::kWait;
    case SSL_ERROR_WANT_WRITE:
      wants_ = POLLOUT;
      return Step::kWait;
    case SSL_ERROR_ZERO_RETURN:
      return Step::kEnd;
    default:
      ERR_clear_error();
      return Step::kFailed;
  }
}

Step HostConnection::Handshake() {
  return tls_ ? TlsStep(SSL_accept(tls_)) : Step::kDone;
}

bool HostConnection::resumed() const {
  return tls_ && SSL_session_reused(tls_) == 1;
}

Step HostConnection::Receive(std::string& into) {
  char buffer[kChunk];
  wants_ = POLLIN;
  if (!tls_) {
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
    return SocketStep(got);
  }
  std::size_t got = 0;
  const Step step = TlsStep(SSL_read_ex(tls_, buffer, sizeof buffer, &got));
  into.append(buffer, got);
  return step;
}

Step HostConnection::Send(std::string_view& rest) {
  wants_ = POLLOUT;
  while (!rest.empty()) {
    std::size_t sent = 0;
    Step step;
    if (tls_) {
      step = TlsStep(SSL_write_ex(tls_, rest.data(), rest.size(), &sent));
    } else {
      const ssize_t result = send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      sent = result > 0 ? static_cast<std::size_t>(result) : 0;
      step = result == 0 ? Step::kFailed : SocketStep(result);
    }
    if (step != Step::kDone) return step;
    rest.remove_prefix(sent);
  }
  return Step::kDone;
}

Step HostConnection::CloseSending() {
  if (tls_) {
    const int result = SSL_shutdown(tls_);
    // 0: the close_notify is out and the peer's has not come, which is all a server waits for.
    if (result < 0) return TlsStep(result);
  }
  shutdown(fd_, SHUT_WR);
  return Step::kDone;
}

Step HostConnection::Drain() {
  char buffer[kChunk];
  wants_ = POLLIN;
  for (;;) {
    const Step step = SocketStep(recv(fd_, buffer, sizeof buffer, 0));
    if (step != Step::kDone) return step;
  }
}
