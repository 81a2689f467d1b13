#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// One TCP connection to the geo host, over the platform's sockets. Every operation is quiet:
// failures show only in the results.

/// A connected stream socket; what it holds is the platform's own.
struct PageSocket;

/// Closes the socket at once and shuts the socket library down.
struct PageSocketCloser {
  void operator()(PageSocket* socket) const;
};
using PageSocketPtr = std::unique_ptr<PageSocket, PageSocketCloser>;

/// Starts the socket library, looks the host up, takes the first IPv4 address and connects to
/// it, blocking. Null after any failure, with everything it had started undone.
PageSocketPtr ConnectPageSocket(std::string_view host, std::uint16_t port);

enum class SocketWait { kReady, kTimedOut, kFailed };
enum class SocketDirection { kSend, kReceive };

/// Waits up to bound until the socket can take data, or has data or was closed by the peer.
SocketWait WaitForSocket(PageSocket& socket, SocketDirection direction,
                         std::chrono::microseconds bound);

/// Sends what the system takes of bytes: their number, or -1 on failure. Never raises SIGPIPE.
std::ptrdiff_t SendOnSocket(PageSocket& socket, std::string_view bytes);

/// Reads once into buffer: the number of bytes, 0 when the peer has closed, -1 on failure.
std::ptrdiff_t ReceiveFromSocket(PageSocket& socket, char* buffer, std::size_t capacity);
