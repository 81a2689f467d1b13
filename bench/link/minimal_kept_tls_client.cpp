// The link benchmark's yardstick over TLS for a client that keeps its connection: the least that
// a sweep of a host that serves its pages over HTTPS needs. One lookup and one TLS context (the
// system's trust store, loaded once) for the whole run, one connection with TCP_NODELAY and one
// full handshake that verifies the host's certificate and name, then for each country in table
// order the tool's HTTP/1.1 request in one send and the reads its answer's framing asks for.
// Should the host end the connection, the next page goes to a new one (the session resumed),
// and a request that a kept connection failed before its answer goes there once more. Nothing
// is interpreted or shown.
//
// Usage: quindralotex_link_kept_tls_client HOST
// Prints the number of answers and bytes; exits with 1 when any request failed.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fetch/geo_page_fetch.h"
#include "http/answer_framing.h"
#include "minimal_sweep.h"
#include "minimal_tls_context.h"

namespace {

// One TLS connection to the host, kept between pages.
class KeptTls {
 public:
  KeptTls(SSL_CTX* context, std::string host) : context_(context), host_(std::move(host)) {}
  ~KeptTls() {
    Close();
    SSL_SESSION_free(session_);
  }

  // The request on the kept connection, or on a new one: the bytes of the answer, or -1.
  long long Fetch(const sockaddr_in& address, const std::string& request) {
    const bool reused = ssl_ != nullptr;
    if (!ssl_ && !Open(address)) return -1;
    bool started = false;
    long long received = Exchange(request, started);
    if (received < 0 && reused && !started) {
      Close();
      if (!Open(address)) return -1;
      received = Exchange(request, started);
    }
    if (received < 0) ERR_print_errors_fp(stderr);
    return received;
  }

 private:
  bool Open(const sockaddr_in& address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) return false;
    int yes = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ssl_ = SSL_new(context_);
    if (session_) SSL_set_session(ssl_, session_);
    if (ssl_ && connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        SSL_set_fd(ssl_, fd_) == 1 && SSL_set_tlsext_host_name(ssl_, host_.c_str()) == 1 &&
        SSL_set1_host(ssl_, host_.c_str()) == 1 && SSL_connect(ssl_) == 1) {
      return true;
    }
    ERR_print_errors_fp(stderr);
    Close();
    return false;
  }

  void Close() {
    if (ssl_) {
      SSL_SESSION_free(session_);
      session_ = SSL_get1_session(ssl_);
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // The request, then the answer as far as its framing says: its bytes, or -1.
  long long Exchange(const std::string& request, bool& started) {
    std::size_t sent = 0;
    if (SSL_write_ex(ssl_, request.data(), request.size(), &sent) != 1) return -1;
    static char buffer[65536];
    AnswerFramer framer(kMaxResponseBytes, AnswerFramer::Connection::kKept);
    while (framer.state() == AnswerFramer::State::kMore) {
      std::size_t got = 0;
      if (SSL_read_ex(ssl_, buffer, sizeof buffer, &got) != 1) {
        framer.TakeEnd(AnswerFramer::ReceivingEnd::kClosed);
        break;
      }
      framer.Take(std::string_view(buffer, got));
    }
    started = framer.started();
    const bool whole = framer.state() == AnswerFramer::State::kEnded && started &&
                       !framer.body_cut_short() && !framer.head_cut_short();
    const long long received = whole ? static_cast<long long>(framer.text().size()) : -1;
    if (!framer.keeps_connection()) Close();
    return received;
  }

  SSL_CTX* context_;
  std::string host_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  SSL_SESSION* session_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];
  SSL_CTX* context = NewMinimalTlsContext();
  if (!context) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  int code = 0;
  {
    KeptTls kept(context, host);
    code = SweepCountries(
        host, 443,
        [&](const sockaddr_in& address, const std::string& request) {
          return kept.Fetch(address, request);
        },
        KeptGeoPageRequest);
  }
  SSL_CTX_free(context);
  return code;
}
