#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

/// The environment variable through which EnterPrivateNetwork names the temporary directory that
/// a Windows build of the tool, run under Wine, must be given as TMPDIR: there Wine keeps the
/// socket of its server, which makes the tool's network sockets.
inline constexpr const char* kWineTemporaryDirectoryVariable = "QUINDRALOTEX_WINE_TMPDIR";

/// Moves this process into new network and mount namespaces of its own (inside a new user
/// namespace when it is not root), with the loopback interface up, an /etc/hosts that names
/// host_name as 127.0.0.1, and an empty temporary directory of its own for Wine, named in the
/// environment variable kWineTemporaryDirectoryVariable. Nothing changes outside the process and
/// its children but one empty directory under /tmp, the mount point of that temporary directory.
/// Call before any thread starts. Gives the empty text on success, otherwise why it failed.
std::string EnterPrivateNetwork(const std::string& host_name);

/// Puts a file holding text over target, in this process's mount namespace only (see
/// EnterPrivateNetwork). The file has no name of its own; it lasts as long as the mount. Gives the
/// empty text on success, otherwise why it failed.
std::string MountFileOver(const std::string& target, const std::string& text);

/// Puts an empty file over target, in this process's mount namespace only (see
/// EnterPrivateNetwork), for as long as the object lives: a program started meanwhile finds
/// target empty, as if what it held had been lost. The earlier file is back when the object is
/// gone.
class EmptyFileOver {
 public:
  /// Throws std::runtime_error, saying why, when the file cannot be put in place.
  explicit EmptyFileOver(std::string target);
  ~EmptyFileOver();
  EmptyFileOver(const EmptyFileOver&) = delete;
  EmptyFileOver& operator=(const EmptyFileOver&) = delete;

 private:
  std::string target_;
};

/// Inside the private network: an address that never answers. Packets to it are routed to a TUN
/// device that nobody reads, so a connect to it waits until the caller gives up. The route and
/// the device last as long as the object.
class SilentAddress {
 public:
  /// Throws std::runtime_error, saying why, when the device cannot be made. With ipv6 the
  /// device has an IPv6 network too, whose kIpv6Peer is as silent, and this network has a
  /// global IPv6 address beside its IPv4 one, as a machine with both families has.
  explicit SilentAddress(bool ipv6 = false);
  ~SilentAddress();
  SilentAddress(const SilentAddress&) = delete;
  SilentAddress& operator=(const SilentAddress&) = delete;

  /// The silent peer, a link-local address of this namespace's own point-to-point link.
  static constexpr std::array<std::uint8_t, 4> kPeer = {169, 254, 77, 2};
  /// A silent IPv6 address (with ipv6), in a documentation network routed to the device; a
  /// resolver that sorts by RFC 6724 puts it before an IPv4 loopback address.
  static constexpr const char* kIpv6Peer = "2001:db8:77::2";

  /// How many connects (TCP segments that open one) have come to the silent peers since the
  /// device was made or this was last called. Reads what the device holds; waits for nothing.
  int ConnectsSeen();

 private:
  int device_ = -1;
};

/// Inside the private network: /etc/hosts holds text for as long as the object lives, for this
/// process and the programs it starts. The earlier file is back when the object is gone.
class HostsFileOver {
 public:
  /// Throws std::runtime_error, saying why, when the file cannot be put in place.
  explicit HostsFileOver(const std::string& text);
  ~HostsFileOver();
  HostsFileOver(const HostsFileOver&) = delete;
  HostsFileOver& operator=(const HostsFileOver&) = delete;

 private:
  std::string earlier_;
};

/// Inside the private network: a name server that never answers. /etc/resolv.conf names the peer
/// of a SilentAddress as the only name server, with options under which the resolver would wait
/// 30 s three times (90 s) before it gave up on a name; /etc/hosts names only localhost and the
/// machine's own name, so that the tool's host name too goes to the name server. The earlier files
/// are back when the object is gone.
class SilentNameServer {
 public:
  /// Throws std::runtime_error, saying why, when the device or the file cannot be put in place.
  SilentNameServer();
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

 private:
  SilentAddress address_;
  std::unique_ptr<HostsFileOver> hosts_;
};
