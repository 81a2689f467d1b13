// The link benchmark's yardstick: the least that a sweep needs. One lookup for the whole run,
// then for each country in table order a fresh connection, the tool's request in one send, and
// reads until the host closes. Nothing is interpreted or shown.
//
// Usage: quindralotex_link_client HOST
// Prints the number of answers and bytes; exits with 1 when any request failed.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "minimal_sweep.h"

namespace {

// One request on a fresh connection: the bytes of the answer, or -1 when a step failed.
long long Fetch(const sockaddr_in& address, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  long long received = -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (sent == request.size()) {
      static char buffer[65536];
      received = 0;
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) != 0;) {
        if (n < 0) {
          received = -1;
          break;
        }
        received += n;
      }
    }
  }
  close(fd);
  return received;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST\n", argv[0]);
    return 2;
  }
  return SweepCountries(argv[1], 80, Fetch);
}
