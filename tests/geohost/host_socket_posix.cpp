#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "host_socket.h"

namespace {

int Fd(HostSocket socket) {
  return static_cast<int>(socket);
}

}  // namespace

HostSocket ListenOn(const std::string& address, std::uint16_t port, std::uint16_t& bound_port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  int listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return kNoHostSocket;
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage where{};
  socklen_t length = 0;
  if (ipv6) {
    // An IPv6 host answers on IPv6 alone, as a host without an IPv4 address would.
    setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    auto* own = reinterpret_cast<sockaddr_in6*>(&where);
    own->sin6_family = AF_INET6;
    own->sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &own->sin6_addr);
    length = sizeof *own;
  } else {
    auto* own = reinterpret_cast<sockaddr_in*>(&where);
    own->sin_family = AF_INET;
    own->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &own->sin_addr);
    length = sizeof *own;
  }
  if (bind(listener, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
      listen(listener, 64) != 0) {
    close(listener);
    return kNoHostSocket;
  }
  getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
  bound_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&where)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&where)->sin_port);
  return listener;
}

HostSocket ConnectTo(const std::string& address, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoHostSocket;
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    close(fd);
    return kNoHostSocket;
  }
  return fd;
}

HostSocket AcceptOn(HostSocket listener) {
  int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoHostSocket : fd;
}

std::ptrdiff_t ReceiveSome(HostSocket socket, char* buffer, std::size_t capacity) {
  return recv(Fd(socket), buffer, capacity, 0);
}

std::ptrdiff_t SendSome(HostSocket socket, std::string_view bytes) {
  return send(Fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void SendWithoutDelay(HostSocket socket) {
  const int yes = 1;
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

void ShutDownSending(HostSocket socket) {
  shutdown(Fd(socket), SHUT_WR);
}

void CloseHostSocket(HostSocket socket, bool abort) {
  if (abort) {
    linger abort_on_close{1, 0};
    setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  }
  close(Fd(socket));
}

bool ResetLooksLikeClose() {
  return false;
}

StopSignal::StopSignal() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the test geo host");
  waiting_end_ = ends[0];
  raising_end_ = ends[1];
}

StopSignal::~StopSignal() {
  close(Fd(waiting_end_));
  close(Fd(raising_end_));
}

void StopSignal::Raise() {
  [[maybe_unused]] ssize_t ignored = write(Fd(raising_end_), "x", 1);
}

StopSignal::Wait StopSignal::WaitReadable(HostSocket socket, int timeout_ms) const {
  pollfd watch[2] = {{Fd(waiting_end_), POLLIN, 0}, {Fd(socket), POLLIN, 0}};
  const int ready = poll(watch, socket == kNoHostSocket ? 1 : 2, timeout_ms);
  if (ready > 0 && (watch[0].revents & POLLIN)) return Wait::kStopped;
  return ready > 0 ? Wait::kReady : Wait::kTimedOut;
}
