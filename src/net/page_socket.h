#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "net/ip_address.h"

// The platform's sockets as one fetch of a geo page uses them: a name lookup, then one TCP
// connection that is opened (raced over the host's addresses, see net/address_race.h), written,
// read and closed. Every operation is quiet: a failure shows only in its result; nothing is
// raised, no signal ends the process, nothing is printed.
//
// A bound is the longest that one call may wait for the connection, in total, however many waits
// the call makes inside. It is kept to the microsecond as far as the platform's clock allows:
// never cut short (a wait interrupted by a signal goes on for the rest of the bound) and not
// rounded up to a coarser timer unit. A call that can go ahead at once does not wait at all. A
// bound of zero means no waiting: only what can be done at once is done.

/// How a lookup ended.
enum class LookUpStatus {
  kFound,     // the addresses are there
  kNotFound,  // the resolver answered: no such name, no address, or it could not tell
  kNoAnswer,  // the resolver did not answer within the bound
  kNotTried,  // the system could not start the lookup (no thread or socket library to spare)
};
struct LookUpResult {
  std::vector<IpAddress> addresses;  // not empty for kFound only
  LookUpStatus status = LookUpStatus::kNotTried;
};

/// Looks host up by name, for IPv6 and IPv4 addresses alike of the families this machine has
/// addresses of (AI_ADDRCONFIG), and gives the answer's addresses in the resolver's order (which
/// sorts them by RFC 6724 on glibc and Windows) without duplicates, up to kMostHostAddresses;
/// none when the name cannot be resolved or has no address, or when the resolver has not
/// answered within bound, and the status says which. An unanswered lookup is left to finish on
/// its own, in the background: nothing waits for it, not even the end of the process, and its
/// late answer is dropped. Starts and shuts down the platform's socket library itself where there
/// is one.
LookUpResult LookUpAddresses(std::string_view host, std::chrono::microseconds bound);

/// One TCP connection; what it holds is the platform's own.
struct PageSocket;

/// Closes the connection at once, without lingering: the system finishes the orderly shutdown in
/// the background. Releases whatever the open took (the socket library, where there is one).
struct PageSocketCloser {
  void operator()(PageSocket* socket) const;
};
using PageSocketPtr = std::unique_ptr<PageSocket, PageSocketCloser>;

/// How a connect ended.
enum class ConnectStatus {
  kConnected,
  kRefused,             // the host said no one listens on the port
  kTimedOut,            // no answer within the bound
  kNetworkUnreachable,  // no route to the host's network
  kHostUnreachable,     // no route to the host
  kFailed,              // any other failure, of the connect or of the system's calls before it
};

/// A connect started without waiting: the socket while the connect is under way, or how it ended
/// at once (kConnected with the socket, or a failure without one).
struct StartedConnect {
  PageSocketPtr socket;
  bool under_way = false;
  ConnectStatus status = ConnectStatus::kFailed;  // when not under_way
};

/// Starts a TCP connect to port (host order) of address and gives it back at once: under way, or
/// made or failed before any wait.
StartedConnect StartConnect(const IpAddress& address, std::uint16_t port);

/// A connect under way that has ended: its index among those watched, and how.
struct EndedConnect {
  std::size_t index = 0;
  ConnectStatus status = ConnectStatus::kFailed;
};

/// Waits at most bound until one of the connects under way on sockets (from StartConnect, not
/// empty) ends: which one and how; nothing when none ended within bound. A socket whose connect
/// was made is ready for SendOnSocket and ReceiveFromSocket; one whose connect failed is to be
/// closed.
std::optional<EndedConnect> WaitForAnyConnect(std::span<PageSocket* const> sockets,
                                              std::chrono::microseconds bound);

/// Makes one send of bytes (not empty), from their start, after waiting at most bound until the
/// connection can take data. Gives the number of bytes the system took, 1 to bytes.size(): it may
/// take only part, and the caller sends the rest with further calls. Gives -1 when the bound ran
/// out before the connection could take a byte, when the wait failed, or when the send failed,
/// the peer's reset or close included (the process never gets SIGPIPE).
std::ptrdiff_t SendOnSocket(PageSocket& socket, std::string_view bytes,
                            std::chrono::microseconds bound);

/// What is left of the time until until, rounded up to the microsecond; zero once it has passed.
/// A bound for a call that must end by until.
std::chrono::microseconds TimeLeftUntil(std::chrono::steady_clock::time_point until);

/// Sends all of bytes with as many SendOnSocket calls as it takes, each waiting at most what is
/// left until until. False when a send fails or the time runs out before the last byte is taken.
bool SendAllOnSocket(PageSocket& socket, std::string_view bytes,
                     std::chrono::steady_clock::time_point until);

/// How one receive ended.
enum class ReceiveStatus {
  kData,      // count bytes, 1 to capacity, were read
  kClosed,    // the read gave 0 bytes: the peer has closed, and every byte it sent was read before
  kTimedOut,  // nothing came within the bound and the connection is still open
  kReset,     // the peer reset the connection
  kFailed,    // the connection failed otherwise, or the wait or the read failed
};
struct SocketReceive {
  ReceiveStatus status = ReceiveStatus::kFailed;
  std::size_t count = 0;  // 0 unless status is kData
};

/// Reads once, at most capacity (not 0) bytes into buffer, after waiting at most bound until bytes
/// or the peer's close arrive. Never holds bytes back to fill the buffer: when some are there the
/// read gives them at once. After kClosed, kReset or kFailed every later call gives one of them.
SocketReceive ReceiveFromSocket(PageSocket& socket, char* buffer, std::size_t capacity,
                                std::chrono::microseconds bound);
