// What the test geo host does with its sockets alike on every platform, over the platform's calls.

#include "host_socket.h"
#include "test_geo_host.h"

bool SendAll(HostSocket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::ptrdiff_t sent = SendSome(socket, bytes);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::uint16_t UnusedPort() {
  std::uint16_t port = 0;
  HostSocket bound = ListenOn("127.0.0.1", 0, port);
  CloseHostSocket(bound);
  return port;
}
