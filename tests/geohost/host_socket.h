#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The few socket operations that the test geo host needs, over the platform's sockets. A socket
// is held as a number; what it stands for is the platform's own.

using HostSocket = std::intptr_t;
inline constexpr HostSocket kNoHostSocket = -1;

/// Listens on address:port (port 0 picks a free one) and gives the port in bound_port. address is
/// an IPv4 address, or on POSIX systems an IPv6 one (then IPv6 alone).
/// kNoHostSocket when it cannot.
HostSocket ListenOn(const std::string& address, std::uint16_t port, std::uint16_t& bound_port);

/// A connection to address:port (IPv4), made with a blocking connect; kNoHostSocket when it
/// cannot be made.
HostSocket ConnectTo(const std::string& address, std::uint16_t port);

/// The next connection of a listener that a wait showed ready; kNoHostSocket on failure.
HostSocket AcceptOn(HostSocket listener);

/// Reads once: the number of bytes, 0 when the peer has closed, -1 on failure.
std::ptrdiff_t ReceiveSome(HostSocket socket, char* buffer, std::size_t capacity);

/// Sends what the platform takes in one call, at most all of bytes: gives the number of bytes
/// sent, or -1 on failure.
std::ptrdiff_t SendSome(HostSocket socket, std::string_view bytes);

/// Sends all bytes; false at the first failure (the client has gone, say).
bool SendAll(HostSocket socket, std::string_view bytes);

/// Sends each write at once, without waiting for the peer to acknowledge earlier small ones
/// (TCP_NODELAY), as a relay must not hold back what it has been given.
void SendWithoutDelay(HostSocket socket);

/// Ends the sending side in an orderly way.
void ShutDownSending(HostSocket socket);

/// Closes; with abort set, the connection is reset instead of closed in order.
void CloseHostSocket(HostSocket socket, bool abort = false);

/// True where a connection reset reaches the client as an orderly close. Wine's sockets do so
/// (a recv after the peer's reset gives 0 bytes); Windows and POSIX systems report the reset.
bool ResetLooksLikeClose();

/// Something that every wait of the host also watches, so that one call ends them all: a pipe
/// on POSIX, a datagram socket that writes to itself on Windows.
class StopSignal {
 public:
  StopSignal();  // throws std::runtime_error when it cannot be made
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  /// Ends every wait, now and later.
  void Raise();

  enum class Wait { kReady, kTimedOut, kStopped };
  /// Waits up to timeout_ms (-1: no limit) until socket has data, a connection or the peer's
  /// close, or until the signal is raised. Without a socket it waits for the signal alone.
  Wait WaitReadable(HostSocket socket, int timeout_ms) const;

 private:
  HostSocket waiting_end_ = kNoHostSocket;
  HostSocket raising_end_ = kNoHostSocket;
};
