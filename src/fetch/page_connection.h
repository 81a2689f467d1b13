#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fetch/page_socket.h"

/// One connection to the geo host with its receive buffer. Every operation on a connection that
/// is not open does nothing, and a receive on it gives the empty text.
struct PageConnection {
  PageSocketPtr socket;  // null when the connection is not open
  std::int32_t timeout = 0;
  std::unique_ptr<char[]> buffer;
  std::size_t unread_begin = 0;  // the bytes read and not yet handed out
  std::size_t unread_end = 0;
  bool broken = false;  // a wait or read failed: nothing more will come

  bool open() const { return socket != nullptr; }
};

/// Size of the receive buffer, and the most one read takes from the socket.
inline constexpr std::size_t kReceiveBufferBytes = 65536;

/// The longest a single wait for the socket lasts, derived from a connection's timeout value:
/// timeout / 1024 whole seconds and (timeout % 1024) * 1024 microseconds; 5500 gives 5.389120 s.
std::chrono::microseconds WaitBound(std::int32_t timeout);

/// Connects; the connection is not open after any failure.
PageConnection OpenPageConnection(std::string_view host, std::uint16_t port, std::int32_t timeout);

/// Sends every byte of text, or stops quietly at the first wait or send that fails or times out.
void SendPageText(PageConnection& connection, std::string_view text);

/// Hands out up to maximum bytes: first those already read, then, when they are fewer than
/// maximum, those of at most one further wait and read. Gives the empty text once the host has
/// closed, fallen silent for a whole wait, or the connection failed; bytes taken before a
/// failure are still handed out.
std::string ReceivePageChunk(PageConnection& connection, std::size_t maximum);

/// Closes an open connection at once.
void ClosePageConnection(PageConnection& connection);
