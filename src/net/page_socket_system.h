#pragma once

// Between the shared half of the page sockets (page_socket.cpp) and the platform's half
// (page_socket_posix.cpp, page_socket_win32.cpp). Windows Sockets keeps the Berkeley names and
// structures, so the lookup and the peer address are written once over them; the platform's
// half holds the calls that differ. The build names the platform's socket headers in
// QUINDRALOTEX_SYSTEM_SOCKETS_H: net/posix/system_sockets.h or net/win32/system_sockets.h.

#include <cstdint>
#include <functional>
#include <thread>

#include "net/page_socket.h"
#include QUINDRALOTEX_SYSTEM_SOCKETS_H

/// Starts the platform's socket library where there is one; true when it can be used. Every
/// start that succeeds is matched by exactly one StopSocketLibrary.
bool StartSocketLibrary();
void StopSocketLibrary();

/// Starts body on a thread of its own that takes none of the signals sent to the process, so
/// that they reach the thread that runs the tool, whose fatal end knows what it is in the middle
/// of. Throws std::system_error when the system has no thread to spare.
std::thread StartThreadWithoutSignals(std::function<void()> body);

/// The address that a connect to port (host order) of address takes, and its size.
struct PeerSocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
};
PeerSocketAddress PeerAddress(const IpAddress& address, std::uint16_t port);

/// The socket family of address: AF_INET or AF_INET6.
int SocketFamily(const IpAddress& address);
