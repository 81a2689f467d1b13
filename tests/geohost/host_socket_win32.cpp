#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "host_socket.h"

namespace {

// The socket library for the test process, started before the first socket and never shut down.
void StartSocketsOnce() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("Windows Sockets do not start");
}

SOCKET Handle(HostSocket socket) {
  return static_cast<SOCKET>(socket);
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return where;
}

}  // namespace

HostSocket ListenOn(const std::string& address, std::uint16_t port, std::uint16_t& bound_port) {
  StartSocketsOnce();
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return kNoHostSocket;
  // Unlike SO_REUSEADDR on Windows, this keeps any other program off the port.
  BOOL yes = TRUE;
  setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
  sockaddr_in where = Loopback(port);
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener, 64) != 0) {
    closesocket(listener);
    return kNoHostSocket;
  }
  int length = sizeof where;
  getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
  bound_port = ntohs(where.sin_port);
  return static_cast<HostSocket>(listener);
}

HostSocket ConnectTo(const std::string& address, std::uint16_t port) {
  StartSocketsOnce();
  SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connection == INVALID_SOCKET) return kNoHostSocket;
  sockaddr_in where = Loopback(port);
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  if (connect(connection, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    closesocket(connection);
    return kNoHostSocket;
  }
  return static_cast<HostSocket>(connection);
}

HostSocket AcceptOn(HostSocket listener) {
  SOCKET accepted = accept(Handle(listener), nullptr, nullptr);
  return accepted == INVALID_SOCKET ? kNoHostSocket : static_cast<HostSocket>(accepted);
}

std::ptrdiff_t ReceiveSome(HostSocket socket, char* buffer, std::size_t capacity) {
  int got =
      recv(Handle(socket), buffer, static_cast<int>(std::min<std::size_t>(capacity, INT_MAX)), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

std::ptrdiff_t SendSome(HostSocket socket, std::string_view bytes) {
  // In moderate pieces: under Wine one huge blocking send to a peer that has gone may never end.
  constexpr std::size_t kPieceBytes = 1 << 16;
  const int sent =
      send(Handle(socket), bytes.data(), static_cast<int>(std::min(bytes.size(), kPieceBytes)), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

void SendWithoutDelay(HostSocket socket) {
  const BOOL yes = TRUE;
  setsockopt(Handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

void ShutDownSending(HostSocket socket) {
  shutdown(Handle(socket), SD_SEND);
}

void CloseHostSocket(HostSocket socket, bool abort) {
  if (abort) {
    linger abort_on_close{1, 0};
    setsockopt(Handle(socket), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
  }
  closesocket(Handle(socket));
}

bool ResetLooksLikeClose() {
  // Wine is known by the function that its ntdll exports beside Windows' own.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// select waits on sockets only: the signal is a datagram socket on loopback that sends to itself.
StopSignal::StopSignal() {
  StartSocketsOnce();
  SOCKET self = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in where = Loopback(0);
  int length = sizeof where;
  if (self == INVALID_SOCKET ||
      bind(self, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      getsockname(self, reinterpret_cast<sockaddr*>(&where), &length) != 0 ||
      connect(self, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    if (self != INVALID_SOCKET) closesocket(self);
    throw std::runtime_error("no stop signal for the test geo host");
  }
  waiting_end_ = raising_end_ = static_cast<HostSocket>(self);
}

StopSignal::~StopSignal() {
  closesocket(Handle(waiting_end_));
}

void StopSignal::Raise() {
  send(Handle(raising_end_), "x", 1, 0);
}

StopSignal::Wait StopSignal::WaitReadable(HostSocket socket, int timeout_ms) const {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Handle(waiting_end_), &readable);
  if (socket != kNoHostSocket) FD_SET(Handle(socket), &readable);
  timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, timeout_ms < 0 ? nullptr : &timeout);
  if (ready > 0 && FD_ISSET(Handle(waiting_end_), &readable)) return Wait::kStopped;
  return ready > 0 ? Wait::kReady : Wait::kTimedOut;
}
