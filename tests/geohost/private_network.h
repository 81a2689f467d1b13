#pragma once

#include <array>
#include <cstdint>
#include <string>

/// Moves this process into new network and mount namespaces of its own (inside a new user
/// namespace when it is not root), with the loopback interface up and an /etc/hosts that
/// names host_name as 127.0.0.1. Nothing changes outside the process and its children. Call
/// before any thread starts. Gives the empty text on success, otherwise why it failed.
std::string EnterPrivateNetwork(const std::string& host_name);

/// Inside the private network: an address that never answers. Packets to it are routed to a TUN
/// device that nobody reads, so a connect to it waits until the caller gives up. The route and
/// the device last as long as the object.
class SilentAddress {
 public:
  /// Throws std::runtime_error, saying why, when the device cannot be made.
  SilentAddress();
  ~SilentAddress();
  SilentAddress(const SilentAddress&) = delete;
  SilentAddress& operator=(const SilentAddress&) = delete;

  /// The silent peer, a link-local address of this namespace's own point-to-point link.
  static constexpr std::array<std::uint8_t, 4> kPeer = {169, 254, 77, 2};

 private:
  int device_ = -1;
};
