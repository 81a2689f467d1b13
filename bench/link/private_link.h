#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/// How the link benchmark reaches its far side.
struct LinkSettings {
  /// The host name that the client side looks up; it is left out of the client's hosts file.
  std::string host_name;
  /// The time a packet takes there and back: half of it is held each way. Zero forwards at once.
  std::chrono::microseconds round_trip{10000};
  /// No link at all: the far side listens on the client side's own loopback interface.
  bool loopback = false;
};

/// What the simulated link has carried: packets, and by how much they went out later than due,
/// added up (the wire wakes up a little after each packet's time).
struct WireCounts {
  std::uint64_t packets = 0;
  std::chrono::nanoseconds lateness{0};
};

/// A simulated network link made of private namespaces: the calling process moves into mount
/// and network namespaces of its own (inside a user namespace when it is not root), with a
/// client side and a far side, each a network namespace with one TUN device, joined by a
/// forwarding thread. The client side's name server is the far side's address, and its
/// /etc/hosts, /etc/nsswitch.conf and /etc/resolv.conf are replaced so that every lookup of the
/// host name crosses the link. Nothing of it is seen outside the process and its children, and
/// it all goes away with them; the only trace left outside is an empty scratch directory, which
/// the destructor removes.
class PrivateLink {
 public:
  /// Sets everything up and leaves the calling thread on the client side, where the children
  /// of the process start. Call before any other thread starts. Throws std::runtime_error that
  /// names the step that failed.
  explicit PrivateLink(const LinkSettings& settings);
  ~PrivateLink();
  PrivateLink(const PrivateLink&) = delete;
  PrivateLink& operator=(const PrivateLink&) = delete;

  /// The far side's address, as the name server gives it for the host name.
  const std::string& far_address() const;
  /// A directory private to this process's mount namespace, gone with it.
  const std::string& scratch_directory() const;
  /// One line that says what the link is.
  std::string Description() const;
  /// What the wire has carried so far; nothing on loopback.
  WireCounts Forwarded() const;
  /// Runs start on the far side: the sockets that it opens belong to the far side's network.
  void OnFarSide(const std::function<void()>& start);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
