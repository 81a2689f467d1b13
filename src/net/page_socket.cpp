// What the page sockets do alike over POSIX sockets and Windows Sockets: the name lookup with
// its bound, the peer address of a connect, the connect to one address over the platform's
// start and wait, and a send of all of a message by a given time.
//
// The resolver's own waits are set by the system (on Linux by resolv.conf: ten seconds with the
// defaults, minutes with some options), and no portable call bounds them. So the lookup runs on
// a thread of its own and the caller waits for its answer no longer than its bound. A thread
// that has not answered by then is detached and left to the system: it ends when the resolver
// gives up, nobody waits for it, and the end of the process does not either. It may still be
// waiting while the file is written, so it takes no signal meant for the process: a fatal end
// that ran on it would remove the temporary file beside a write that goes on.

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "net/page_socket_system.h"

namespace {

// The address of one entry of the resolver's answer; nothing for a family the tool does not use.
std::optional<IpAddress> AddressOf(const addrinfo& entry) {
  if (!entry.ai_addr) return std::nullopt;
  IpAddress address;
  if (entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in)) {
    const auto* peer = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
    std::memcpy(address.bytes.data(), &peer->sin_addr, 4);
    return address;
  }
  if (entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6)) {
    const auto* peer = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
    address.family = IpFamily::kIpv6;
    std::memcpy(address.bytes.data(), &peer->sin6_addr, 16);
    return address;
  }
  return std::nullopt;
}

// Blocks for as long as the resolver takes. Whatever the resolver's error (no such name, no
// address of the families, a name server that failed or could not be reached), the name was not
// found: the user's remedy is the same. AI_ADDRCONFIG leaves out a family that this machine has
// no address of (loopback aside), whose connects could only fail.
LookUpResult AllAddresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  LookUpResult result{{}, LookUpStatus::kNotFound};
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return result;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (const std::optional<IpAddress> address = AddressOf(*entry)) {
      KeepAddress(result.addresses, *address);
    }
  }
  freeaddrinfo(found);
  if (!result.addresses.empty()) result.status = LookUpStatus::kFound;
  return result;
}

// What a lookup thread and its caller share; whichever of them lets go last frees it, so a
// late answer lands here after the caller has gone.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  LookUpResult result;
};

}  // namespace

LookUpResult LookUpAddresses(std::string_view host, std::chrono::microseconds bound) {
  auto lookup = std::make_shared<PendingLookup>();
  try {
    StartThreadWithoutSignals([lookup, name = std::string(host)] {
      LookUpResult result;
      if (StartSocketLibrary()) {
        result = AllAddresses(name);
        StopSocketLibrary();
      }
      std::lock_guard lock(lookup->mutex);
      lookup->result = result;
      lookup->done = true;
      lookup->answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // The system has no thread to spare now: a failed lookup, as the next attempt may find one.
    return {};
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->answered.wait_for(lock, bound, [&] { return lookup->done; })) {
    return {{}, LookUpStatus::kNoAnswer};
  }
  return lookup->result;
}

std::chrono::microseconds TimeLeftUntil(std::chrono::steady_clock::time_point until) {
  const auto left =
      std::chrono::ceil<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::microseconds::zero());
}

bool SendAllOnSocket(PageSocket& socket, std::string_view bytes,
                     std::chrono::steady_clock::time_point until) {
  while (!bytes.empty()) {
    const std::ptrdiff_t sent = SendOnSocket(socket, bytes, TimeLeftUntil(until));
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

PeerSocketAddress PeerAddress(const IpAddress& address, std::uint16_t port) {
  PeerSocketAddress peer;
  if (address.family == IpFamily::kIpv4) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&v4.sin_addr, address.bytes.data(), 4);
    std::memcpy(&peer.storage, &v4, sizeof v4);
    peer.size = sizeof v4;
  } else {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
    std::memcpy(&peer.storage, &v6, sizeof v6);
    peer.size = sizeof v6;
  }
  return peer;
}

int SocketFamily(const IpAddress& address) {
  return address.family == IpFamily::kIpv4 ? AF_INET : AF_INET6;
}
