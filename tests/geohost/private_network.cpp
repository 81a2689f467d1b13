#include "private_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace {

std::string Failure(const std::string& step) {
  return step + ": " + std::strerror(errno);
}

bool WriteProcFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return static_cast<bool>(file);
}

std::string BringUp(const char* interface) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
  std::string error;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = Failure(std::string("reading the flags of ") + interface);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      error = Failure(std::string("bringing ") + interface + " up");
    }
  }
  close(fd);
  return error;
}

// Sets one IPv4 address of interface: its own (SIOCSIFADDR) or its peer's (SIOCSIFDSTADDR).
std::string SetAddress(const char* interface, unsigned long which,
                       const std::array<std::uint8_t, 4>& address) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  std::memcpy(&where.sin_addr, address.data(), address.size());
  std::memcpy(&request.ifr_addr, &where, sizeof where);
  std::string error;
  if (ioctl(fd, which, &request) != 0) error = Failure(std::string("addressing ") + interface);
  close(fd);
  return error;
}

std::string MountHostsFile(const std::string& host_name) {
  return MountFileOver("/etc/hosts", "127.0.0.1 localhost\n127.0.0.1 " + host_name + "\n");
}

// Wine programs find their server by a socket under $TMPDIR (Debian's Wine) or /tmp, and the
// server makes their network sockets. A temporary directory of this namespace's own, named in
// kWineTemporaryDirectoryVariable for the programs started from here, makes a Windows build of
// the tool start a server of its own inside this network instead of using one outside it.
std::string MakePrivateTemporaryDirectory() {
  constexpr const char* kDirectory = "/tmp/quindralotex-private-network";
  if (mkdir(kDirectory, 0700) != 0 && errno != EEXIST) {
    return Failure(std::string("making ") + kDirectory);
  }
  if (mount("tmpfs", kDirectory, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0) {
    return Failure(std::string("mounting over ") + kDirectory);
  }
  if (setenv(kWineTemporaryDirectoryVariable, kDirectory, 1) != 0) return Failure("setenv");
  return {};
}

}  // namespace

std::string MountFileOver(const std::string& target, const std::string& text) {
  char path[] = "/tmp/quindralotex-etc-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return Failure("mkstemp");
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fchmod(fd, 0644);
  close(fd);
  std::string error;
  if (!written) error = Failure("writing the file for " + target);
  if (error.empty() && mount(path, target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    error = Failure("mounting over " + target);
  }
  unlink(path);  // the mount keeps the file for as long as it stands
  return error;
}

std::string EnterPrivateNetwork(const std::string& host_name) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  const bool root = uid == 0;
  if (unshare(CLONE_NEWNET | CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER)) != 0) {
    return Failure("unshare");
  }
  if (!root && !(WriteProcFile("/proc/self/setgroups", "deny") &&
                 WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                 WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
    return Failure("mapping the user");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Failure("making mounts private");
  }
  if (std::string error = BringUp("lo"); !error.empty()) return error;
  if (std::string error = MountHostsFile(host_name); !error.empty()) return error;
  return MakePrivateTemporaryDirectory();
}

EmptyFileOver::EmptyFileOver(std::string target) : target_(std::move(target)) {
  if (std::string error = MountFileOver(target_, ""); !error.empty()) {
    throw std::runtime_error(error);
  }
}

EmptyFileOver::~EmptyFileOver() {
  umount2(target_.c_str(), MNT_DETACH);
}

namespace {

// The request of SIOCSIFADDR for an IPv6 address, as <linux/ipv6.h> has it (struct in6_ifreq),
// whose header clashes with the C library's.
struct Ipv6AddressRequest {
  in6_addr address;
  std::uint32_t prefix_length;
  int interface_index;
};

// Gives interface the IPv6 address address/prefix_length, usable at once: duplicate address
// detection, which would hold it back for a while, is off for the interface.
std::string SetIpv6Address(const char* interface, const char* address, std::uint32_t prefix) {
  if (!WriteProcFile(std::string("/proc/sys/net/ipv6/conf/") + interface + "/accept_dad", "0")) {
    return Failure(std::string("turning address detection off on ") + interface);
  }
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure("an IPv6 socket");
  Ipv6AddressRequest request{};
  inet_pton(AF_INET6, address, &request.address);
  request.prefix_length = prefix;
  request.interface_index = static_cast<int>(if_nametoindex(interface));
  std::string error;
  if (ioctl(fd, SIOCSIFADDR, &request) != 0) {
    error = Failure(std::string("addressing ") + interface + " over IPv6");
  }
  close(fd);
  return error;
}

}  // namespace

SilentAddress::SilentAddress(bool ipv6) {
  constexpr const char* kDevice = "silent0";
  constexpr std::array<std::uint8_t, 4> kOwn = {169, 254, 77, 1};
  device_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  std::string error = device_ < 0 ? Failure("opening /dev/net/tun") : "";
  if (error.empty()) {
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, kDevice, IFNAMSIZ - 1);
    if (ioctl(device_, TUNSETIFF, &request) != 0) error = Failure("making the TUN device");
  }
  // A point-to-point device routes its peer's address to itself once it is up.
  if (error.empty()) error = SetAddress(kDevice, SIOCSIFADDR, kOwn);
  if (error.empty()) error = SetAddress(kDevice, SIOCSIFDSTADDR, kPeer);
  if (error.empty() && ipv6) error = SetIpv6Address(kDevice, "2001:db8:77::1", 64);
  if (error.empty()) error = BringUp(kDevice);
  if (!error.empty()) {
    if (device_ >= 0) close(device_);
    throw std::runtime_error(error);
  }
}

int SilentAddress::ConnectsSeen() {
  constexpr unsigned char kTcp = 6;
  constexpr unsigned char kSynWithoutAck = 0x02;
  int connects = 0;
  unsigned char packet[2048];
  for (;;) {
    pollfd waiting{device_, POLLIN, 0};
    if (poll(&waiting, 1, 0) <= 0) break;
    const ssize_t got = read(device_, packet, sizeof packet);
    if (got <= 0) break;
    const auto size = static_cast<std::size_t>(got);
    // Where the TCP header starts, for an IPv4 or an IPv6 packet that carries TCP at once.
    std::size_t tcp = 0;
    if (size >= 20 && packet[0] >> 4 == 4 && packet[9] == kTcp) tcp = (packet[0] & 0x0f) * 4u;
    if (size >= 40 && packet[0] >> 4 == 6 && packet[6] == kTcp) tcp = 40;
    if (tcp > 0 && size >= tcp + 14 && (packet[tcp + 13] & 0x12) == kSynWithoutAck) ++connects;
  }
  return connects;
}

SilentAddress::~SilentAddress() {
  close(device_);  // the device and its route go with the last descriptor
}

HostsFileOver::HostsFileOver(const std::string& text) {
  // The hosts file of the private network was removed once mounted, and nothing can be mounted
  // over a removed file: it makes way, and comes back as a copy.
  {
    std::ifstream hosts("/etc/hosts", std::ios::binary);
    earlier_.assign(std::istreambuf_iterator<char>(hosts), {});
  }
  umount2("/etc/hosts", 0);
  if (std::string error = MountFileOver("/etc/hosts", text); !error.empty()) {
    MountFileOver("/etc/hosts", earlier_);
    throw std::runtime_error(error);
  }
}

HostsFileOver::~HostsFileOver() {
  // A lookup left to run in the background may still be reading the file.
  umount2("/etc/hosts", MNT_DETACH);
  MountFileOver("/etc/hosts", earlier_);
}

SilentNameServer::SilentNameServer() {
  const auto& peer = SilentAddress::kPeer;
  const std::string resolv_conf = "nameserver " + std::to_string(peer[0]) + "." +
                                  std::to_string(peer[1]) + "." + std::to_string(peer[2]) + "." +
                                  std::to_string(peer[3]) + "\noptions timeout:30 attempts:3\n";
  if (std::string error = MountFileOver("/etc/resolv.conf", resolv_conf); !error.empty()) {
    throw std::runtime_error(error);
  }
  // Wine looks up the machine's own name as it starts.
  char machine[256] = {};
  gethostname(machine, sizeof machine - 1);
  try {
    hosts_ = std::make_unique<HostsFileOver>("127.0.0.1 localhost " + std::string(machine) + "\n");
  } catch (const std::runtime_error&) {
    umount2("/etc/resolv.conf", MNT_DETACH);
    throw;
  }
}

SilentNameServer::~SilentNameServer() {
  hosts_.reset();
  umount2("/etc/resolv.conf", MNT_DETACH);
}
