// Page sockets over POSIX sockets. The socket library needs no start-up here.

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fetch/page_socket.h"

struct PageSocket {
  int fd = -1;
};

namespace {

bool LookUpFirstIpv4(std::string_view host, std::uint16_t port, sockaddr_in& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  address.sin_port = htons(port);
  return true;
}

// A connect interrupted by a signal goes on in the background; wait for its outcome.
bool FinishInterruptedConnect(int fd) {
  pollfd watch{fd, POLLOUT, 0};
  while (poll(&watch, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

void PageSocketCloser::operator()(PageSocket* socket) const {
  // Without SO_LINGER the close returns at once and the system finishes the shutdown.
  if (socket->fd >= 0) close(socket->fd);
  delete socket;
}

PageSocketPtr ConnectPageSocket(std::string_view host, std::uint16_t port) {
  sockaddr_in address{};
  if (!LookUpFirstIpv4(host, port, address)) return nullptr;
  PageSocketPtr socket(new PageSocket);
  socket->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket->fd < 0) return nullptr;
  if (connect(socket->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR || !FinishInterruptedConnect(socket->fd)) return nullptr;
  }
  return socket;
}

SocketWait WaitForSocket(PageSocket& socket, SocketDirection direction,
                         std::chrono::microseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  pollfd watch{socket.fd,
               static_cast<short>(direction == SocketDirection::kSend ? POLLOUT : POLLIN), 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() < 0) left = {};
    timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                     static_cast<long>(left.count() % 1000000000)};
    int ready = ppoll(&watch, 1, &timeout, nullptr);
    if (ready > 0) return SocketWait::kReady;  // errors and hang-ups too: the call tells
    if (ready == 0) return SocketWait::kTimedOut;
    if (errno != EINTR) return SocketWait::kFailed;
  }
}

std::ptrdiff_t SendOnSocket(PageSocket& socket, std::string_view bytes) {
  for (;;) {
    ssize_t sent = send(socket.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0 || errno != EINTR) return sent;
  }
}

std::ptrdiff_t ReceiveFromSocket(PageSocket& socket, char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t got = recv(socket.fd, buffer, capacity, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}
