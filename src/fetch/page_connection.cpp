#include "fetch/page_connection.h"

#include <algorithm>

namespace {

// Hands out up to maximum - taken.size() bytes of the buffer.
void TakeBuffered(PageConnection& connection, std::string& taken, std::size_t maximum) {
  std::size_t count =
      std::min(maximum - taken.size(), connection.unread_end - connection.unread_begin);
  taken.append(connection.buffer.get() + connection.unread_begin, count);
  connection.unread_begin += count;
  if (connection.unread_begin == connection.unread_end) {
    connection.unread_begin = connection.unread_end = 0;
  }
}

}  // namespace

std::chrono::microseconds WaitBound(std::int32_t timeout) {
  return std::chrono::seconds(timeout / 1024) + std::chrono::microseconds((timeout % 1024) * 1024);
}

PageConnection OpenPageConnection(std::string_view host, std::uint16_t port, std::int32_t timeout) {
  PageConnection connection;
  connection.socket = ConnectPageSocket(host, port);
  if (!connection.open()) return connection;
  connection.timeout = timeout;
  connection.buffer = std::make_unique<char[]>(kReceiveBufferBytes);
  return connection;
}

void SendPageText(PageConnection& connection, std::string_view text) {
  if (!connection.open()) return;
  while (!text.empty()) {
    if (WaitForSocket(*connection.socket, SocketDirection::kSend, WaitBound(connection.timeout)) !=
        SocketWait::kReady) {
      return;
    }
    std::ptrdiff_t sent = SendOnSocket(*connection.socket, text);
    if (sent < 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string ReceivePageChunk(PageConnection& connection, std::size_t maximum) {
  std::string taken;
  if (!connection.open()) return taken;
  TakeBuffered(connection, taken, maximum);
  if (taken.size() == maximum || connection.broken) return taken;

  switch (
      WaitForSocket(*connection.socket, SocketDirection::kReceive, WaitBound(connection.timeout))) {
    case SocketWait::kReady:
      break;
    case SocketWait::kTimedOut:
      return taken;
    case SocketWait::kFailed:
      connection.broken = true;
      return taken;
  }
  std::ptrdiff_t got =
      ReceiveFromSocket(*connection.socket, connection.buffer.get(), kReceiveBufferBytes);
  if (got <= 0) {
    // Closed by the host, or failed: either way no more will come.
    connection.broken = got < 0;
    return taken;
  }
  connection.unread_begin = 0;
  connection.unread_end = static_cast<std::size_t>(got);
  TakeBuffered(connection, taken, maximum);
  return taken;
}

void ClosePageConnection(PageConnection& connection) {
  connection.socket.reset();
  connection.buffer.reset();
  connection.unread_begin = connection.unread_end = 0;
}
