// Page sockets over POSIX sockets. The socket library needs no start-up here.
//
// The socket is non-blocking, and the calls wait with ppoll and a nanosecond timeout, so the bound
// stays exact. A receive timeout set on the socket (SO_RCVTIMEO) would spare the waits, but the
// kernel rounds it up to its timer tick, which lengthens every bound by milliseconds (measured:
// 0.416 s for 0.389120 s). A send tries at once, since the request fits the empty send buffer. A
// read tries at once only after a read that filled its room, when more is likely waiting;
// otherwise it waits first, since the answer, or the rest of it, is still on its way.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "net/page_socket_system.h"
#include "net/posix/system_sockets.h"

struct PageSocket {
  int fd = -1;
  bool more_waiting = false;  // the last read filled its room
};

namespace {

using Clock = std::chrono::steady_clock;

// What is left until until, as ppoll takes it; zero once it has passed.
timespec TimeoutUntil(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
  if (left.count() < 0) left = {};
  return {static_cast<time_t>(left.count() / 1000000000),
          static_cast<long>(left.count() % 1000000000)};
}

// Waits until fd shows one of events, an error or a hang-up, or until the time is up: gives what
// it showed, 0 when the time ran out, -1 when the wait failed. A wait interrupted by a signal goes
// on for the time that is left.
int WaitUntil(int fd, short events, Clock::time_point until) {
  pollfd watch{fd, events, 0};
  for (;;) {
    const timespec timeout = TimeoutUntil(until);
    int ready = ppoll(&watch, 1, &timeout, nullptr);
    if (ready > 0) return watch.revents;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

ConnectStatus ConnectFailure(int error) {
  switch (error) {
    case ECONNREFUSED:
      return ConnectStatus::kRefused;
    case ETIMEDOUT:
      return ConnectStatus::kTimedOut;
    case ENETUNREACH:
      return ConnectStatus::kNetworkUnreachable;
    case EHOSTUNREACH:
      return ConnectStatus::kHostUnreachable;
    default:
      return ConnectStatus::kFailed;
  }
}

}  // namespace

bool StartSocketLibrary() {
  return true;
}

void StopSocketLibrary() {}

std::thread StartThreadWithoutSignals(std::function<void()> body) {
  // A new thread starts with its creator's mask: blocked from its first instruction on.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  struct RestoreMask {
    const sigset_t* mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&before};
  return std::thread(std::move(body));
}

void PageSocketCloser::operator()(PageSocket* socket) const {
  // Without SO_LINGER the close returns at once and the system finishes the shutdown.
  if (socket->fd >= 0) close(socket->fd);
  delete socket;
}

StartedConnect StartConnect(const IpAddress& address, std::uint16_t port) {
  PageSocketPtr socket(new PageSocket);
  socket->fd =
      ::socket(SocketFamily(address), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket->fd < 0) return {};
  const PeerSocketAddress peer = PeerAddress(address, port);
  if (connect(socket->fd, reinterpret_cast<const sockaddr*>(&peer.storage), peer.size) == 0) {
    return {std::move(socket), false, ConnectStatus::kConnected};
  }
  // An interrupted connect goes on in the background, like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return {nullptr, false, ConnectFailure(errno)};
  return {std::move(socket), true};
}

std::optional<EndedConnect> WaitForAnyConnect(std::span<PageSocket* const> sockets,
                                              std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  std::vector<pollfd> watch;
  watch.reserve(sockets.size());
  for (const PageSocket* socket : sockets) watch.push_back({socket->fd, POLLOUT, 0});
  for (;;) {
    const timespec timeout = TimeoutUntil(until);
    const int ready = ppoll(watch.data(), watch.size(), &timeout, nullptr);
    if (ready == 0) return std::nullopt;
    if (ready < 0 && errno == EINTR) continue;
    // A wait that fails tells of no connect in particular: the first one counts as failed.
    if (ready < 0) return EndedConnect{0, ConnectStatus::kFailed};
    for (std::size_t i = 0; i < watch.size(); ++i) {
      // A failed attempt leaves the socket closed, which poll shows as a hang-up beside the
      // error; an established connection shows only that it can take data.
      const short shown = watch[i].revents;
      if (shown == 0) continue;
      if (!(shown & (POLLERR | POLLHUP))) return EndedConnect{i, ConnectStatus::kConnected};
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(watch[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = 0;
      return EndedConnect{i, ConnectFailure(error)};
    }
  }
}

std::ptrdiff_t SendOnSocket(PageSocket& socket, std::string_view bytes,
                            std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  for (;;) {
    ssize_t sent = send(socket.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) return sent;
    if (sent == 0) return -1;
    if (errno == EINTR) continue;
    if (!WouldBlock(errno) || WaitUntil(socket.fd, POLLOUT, until) <= 0) return -1;
  }
}

SocketReceive ReceiveFromSocket(PageSocket& socket, char* buffer, std::size_t capacity,
                                std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  bool wait = !socket.more_waiting;
  for (;;) {
    if (wait) {
      int shown = WaitUntil(socket.fd, POLLIN, until);
      if (shown == 0) return {ReceiveStatus::kTimedOut, 0};
      if (shown < 0) return {ReceiveStatus::kFailed, 0};
    }
    ssize_t got = recv(socket.fd, buffer, capacity, 0);
    socket.more_waiting = got > 0 && static_cast<std::size_t>(got) == capacity;
    if (got > 0) return {ReceiveStatus::kData, static_cast<std::size_t>(got)};
    if (got == 0) return {ReceiveStatus::kClosed, 0};
    if (errno == ECONNRESET) return {ReceiveStatus::kReset, 0};
    if (errno != EINTR && !WouldBlock(errno)) return {ReceiveStatus::kFailed, 0};
    wait = errno != EINTR;
  }
}
