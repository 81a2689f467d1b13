// Page sockets over Windows Sockets 2. Each lookup and each connection starts the socket library
// and shuts it down again when done, so every successful start-up is matched by exactly one
// clean-up.
//
// The socket is non-blocking and the calls wait with select. Its timeout may end a little early
// on a coarse system timer, so a wait that comes back before its time is up goes on for the rest.

#include <algorithm>
#include <climits>
#include <optional>
#include <span>
#include <utility>

#include "net/page_socket_system.h"
#include "net/win32/system_sockets.h"

struct PageSocket {
  SOCKET handle = INVALID_SOCKET;
  bool more_waiting = false;  // the last read filled its room
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr WORD kSocketsVersion = MAKEWORD(2, 0);

enum class Readiness { kReady, kTimedOut, kFailed };

enum class Wait { kSend, kReceive };

// What is left until until, as select takes it; zero once it has passed.
timeval TimeoutUntil(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
  if (left.count() < 0) left = {};
  return {static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
}

// Waits until the socket can take data (kSend), or has data or was closed (kReceive), or until
// the time is up. A socket with an error counts as ready: the call that follows tells.
Readiness WaitUntil(SOCKET socket, Wait wait, Clock::time_point until) {
  for (;;) {
    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(socket, &watched);
    timeval timeout = TimeoutUntil(until);
    // The first argument is ignored by Windows Sockets.
    const int ready = select(0, wait == Wait::kReceive ? &watched : nullptr,
                             wait == Wait::kSend ? &watched : nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) return Readiness::kFailed;
    if (ready > 0) return Readiness::kReady;
    if (Clock::now() >= until) return Readiness::kTimedOut;
  }
}

bool WouldBlock() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}

ConnectStatus ConnectFailure(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return ConnectStatus::kRefused;
    case WSAETIMEDOUT:
      return ConnectStatus::kTimedOut;
    case WSAENETUNREACH:
      return ConnectStatus::kNetworkUnreachable;
    case WSAEHOSTUNREACH:
      return ConnectStatus::kHostUnreachable;
    default:
      return ConnectStatus::kFailed;
  }
}

// The error of a connect that the exception set showed as failed.
int PendingError(SOCKET socket) {
  int error = 0;
  int size = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    return 0;
  }
  return error;
}

}  // namespace

bool StartSocketLibrary() {
  WSADATA data{};
  if (WSAStartup(kSocketsVersion, &data) != 0) return false;
  if (LOBYTE(data.wVersion) == 2) return true;
  WSACleanup();
  return false;
}

void StopSocketLibrary() {
  WSACleanup();
}

std::thread StartThreadWithoutSignals(std::function<void()> body) {
  // Windows sends a console's control events to a thread of their own, never to this one.
  return std::thread(std::move(body));
}

void PageSocketCloser::operator()(PageSocket* socket) const {
  // Without SO_LINGER the close returns at once and the system finishes the shutdown.
  if (socket->handle != INVALID_SOCKET) closesocket(socket->handle);
  delete socket;
  StopSocketLibrary();
}

StartedConnect StartConnect(const IpAddress& address, std::uint16_t port) {
  if (!StartSocketLibrary()) return {};
  // From here the closer shuts the library down, whatever fails.
  PageSocketPtr socket(new PageSocket);
  socket->handle = ::socket(SocketFamily(address), SOCK_STREAM, IPPROTO_TCP);
  if (socket->handle == INVALID_SOCKET) return {};
  u_long non_blocking = 1;
  if (ioctlsocket(socket->handle, FIONBIO, &non_blocking) != 0) return {};
  const PeerSocketAddress peer = PeerAddress(address, port);
  if (connect(socket->handle, reinterpret_cast<const sockaddr*>(&peer.storage), peer.size) == 0) {
    return {std::move(socket), false, ConnectStatus::kConnected};
  }
  if (!WouldBlock()) return {nullptr, false, ConnectFailure(WSAGetLastError())};
  return {std::move(socket), true};
}

// A failed connect shows in the exception set, a connection made in the write set. Only this
// wait puts a socket in the exception set, and so in two sets of one select: Wine's server (8.0)
// fails an assertion and stops when a socket that stands in two sets is reset meanwhile, which
// the send and receive waits must not risk.
std::optional<EndedConnect> WaitForAnyConnect(std::span<PageSocket* const> sockets,
                                              std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  for (;;) {
    fd_set made;
    fd_set failed;
    FD_ZERO(&made);
    FD_ZERO(&failed);
    for (const PageSocket* socket : sockets) {
      FD_SET(socket->handle, &made);
      FD_SET(socket->handle, &failed);
    }
    timeval timeout = TimeoutUntil(until);
    const int ready = select(0, nullptr, &made, &failed, &timeout);
    // A wait that fails tells of no connect in particular: the first one counts as failed.
    if (ready == SOCKET_ERROR) return EndedConnect{0, ConnectStatus::kFailed};
    for (std::size_t i = 0; ready > 0 && i < sockets.size(); ++i) {
      if (FD_ISSET(sockets[i]->handle, &failed)) {
        return EndedConnect{i, ConnectFailure(PendingError(sockets[i]->handle))};
      }
      if (FD_ISSET(sockets[i]->handle, &made)) return EndedConnect{i, ConnectStatus::kConnected};
    }
    if (Clock::now() >= until) return std::nullopt;
  }
}

std::ptrdiff_t SendOnSocket(PageSocket& socket, std::string_view bytes,
                            std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  for (;;) {
    const int sent = send(socket.handle, bytes.data(), size, 0);
    if (sent > 0) return sent;
    if (sent == 0 || !WouldBlock()) return -1;
    if (WaitUntil(socket.handle, Wait::kSend, until) != Readiness::kReady) return -1;
  }
}

SocketReceive ReceiveFromSocket(PageSocket& socket, char* buffer, std::size_t capacity,
                                std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  const int size = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
  bool wait = !socket.more_waiting;
  for (;;) {
    if (wait) {
      switch (WaitUntil(socket.handle, Wait::kReceive, until)) {
        case Readiness::kTimedOut:
          return {ReceiveStatus::kTimedOut, 0};
        case Readiness::kFailed:
          return {ReceiveStatus::kFailed, 0};
        case Readiness::kReady:
          break;
      }
    }
    const int got = recv(socket.handle, buffer, size, 0);
    socket.more_waiting = got > 0 && got == size;
    if (got > 0) return {ReceiveStatus::kData, static_cast<std::size_t>(got)};
    if (got == 0) return {ReceiveStatus::kClosed, 0};
    if (WSAGetLastError() == WSAECONNRESET) return {ReceiveStatus::kReset, 0};
    if (!WouldBlock()) return {ReceiveStatus::kFailed, 0};
    wait = true;
  }
}
