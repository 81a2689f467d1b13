// The link benchmark's yardstick over TLS: the least that a sweep of a host that serves its pages
// over HTTPS needs. One lookup and one TLS context (the system's trust store, loaded once) for
// the whole run, then for each country in table order a fresh connection with TCP_NODELAY, a
// full handshake that verifies the host's certificate and name, the tool's request in one send,
// and reads until the host closes. Nothing is interpreted or shown.
//
// Usage: quindralotex_link_tls_client HOST
// Prints the number of answers and bytes; exits with 1 when any request failed.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "minimal_sweep.h"
#include "minimal_tls_context.h"

namespace {

// The session's part after the handshake: the request, then every byte up to the host's close
// (with or without close_notify). The bytes of the answer, or -1.
long long Exchange(SSL* session, const std::string& request) {
  std::size_t sent = 0;
  if (SSL_write_ex(session, request.data(), request.size(), &sent) != 1) return -1;
  static char buffer[65536];
  long long received = 0;
  for (std::size_t got = 0; SSL_read_ex(session, buffer, sizeof buffer, &got) == 1;) {
    received += static_cast<long long>(got);
  }
  return SSL_get_error(session, 0) == SSL_ERROR_ZERO_RETURN ? received : -1;
}

// One request on a fresh connection with a full handshake: the bytes of the answer, or -1.
long long Fetch(SSL_CTX* context, const sockaddr_in& address, const std::string& host,
                const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  long long received = -1;
  SSL* session = SSL_new(context);
  if (session && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      SSL_set_fd(session, fd) == 1 && SSL_set_tlsext_host_name(session, host.c_str()) == 1 &&
      SSL_set1_host(session, host.c_str()) == 1 && SSL_connect(session) == 1) {
    received = Exchange(session, request);
  }
  if (received < 0) ERR_print_errors_fp(stderr);
  SSL_free(session);
  close(fd);
  return received;
}

SSL_CTX* NewClientContext() {
  SSL_CTX* context = NewMinimalTlsContext();
  // No session is kept, so every handshake is a full one.
  if (context) SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];
  SSL_CTX* context = NewClientContext();
  if (!context) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  const int code =
      SweepCountries(host, 443, [&](const sockaddr_in& address, const std::string& request) {
        return Fetch(context, address, host, request);
      });
  SSL_CTX_free(context);
  return code;
}
