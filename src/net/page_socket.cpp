// What the page sockets do alike over POSIX sockets and Windows Sockets: the name lookup with
// its bound, the peer address of a connect, and a send of all of a message by a given time.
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
#include <string>
#include <system_error>
#include <thread>

#include "net/page_socket_system.h"

namespace {

// Blocks for as long as the resolver takes. Whatever the resolver's error (no such name, no
// address of the family, a name server that failed or could not be reached), the name was not
// found: the user's remedy is the same.
LookUpResult FirstIpv4Address(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  LookUpResult result{std::nullopt, LookUpStatus::kNotFound};
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return result;
  if (found && found->ai_addr && found->ai_addrlen >= sizeof(sockaddr_in)) {
    const auto* peer = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    result.address.emplace();
    std::memcpy(result.address->bytes.data(), &peer->sin_addr, result.address->bytes.size());
    result.status = LookUpStatus::kFound;
  }
  freeaddrinfo(found);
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

LookUpResult LookUpIpv4Address(std::string_view host, std::chrono::microseconds bound) {
  auto lookup = std::make_shared<PendingLookup>();
  try {
    StartThreadWithoutSignals([lookup, name = std::string(host)] {
      LookUpResult result;
      if (StartSocketLibrary()) {
        result = FirstIpv4Address(name);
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
    return {std::nullopt, LookUpStatus::kNoAnswer};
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

sockaddr_in PeerAddress(const Ipv4Address& address, std::uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  std::memcpy(&peer.sin_addr, address.bytes.data(), address.bytes.size());
  return peer;
}
