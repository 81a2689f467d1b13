// The link benchmark's private network: namespaces, TUN devices, the forwarding thread that
// plays the wire, and the files that send every name lookup across it.

#include "private_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Both ends live only inside this process's own network namespaces, which have no other
// interface: nothing sent to these addresses can leave them.
constexpr const char* kClientAddress = "10.77.0.1";
constexpr const char* kFarAddress = "10.77.0.2";
constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr const char* kDeviceName = "qlink0";
// More packets than this in flight one way are dropped, as a full queue would drop them.
constexpr std::size_t kMaxPacketsInFlight = 4096;
constexpr std::size_t kMaxPacketBytes = 65536;

[[noreturn]] void Fail(const std::string& step) {
  throw std::runtime_error(step + ": " + std::strerror(errno));
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.flush();
  if (!file) Fail("writing " + path);
}

void MapUser(uid_t uid, gid_t gid) {
  std::ofstream("/proc/self/setgroups") << "deny";
  WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

sockaddr IPv4(const char* text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, text, &address.sin_addr);
  sockaddr generic{};
  std::memcpy(&generic, &address, sizeof address);
  return generic;
}

void SetInterfaceUp(int control, const char* name) {
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(control, SIOCGIFFLAGS, &request) != 0)
    Fail(std::string("reading the flags of ") + name);
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(control, SIOCSIFFLAGS, &request) != 0) Fail(std::string("bringing up ") + name);
}

// A new network namespace for the calling thread, with its loopback interface up. Gives a
// descriptor that keeps it and lets a thread come back to it.
Fd NewNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) Fail("making a network namespace");
  Fd self(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (self.get() < 0) Fail("opening the network namespace");
  Fd control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (control.get() < 0) Fail("socket");
  SetInterfaceUp(control.get(), "lo");
  return self;
}

// A TUN device in the calling thread's network namespace, point to point from local to peer,
// up. Its descriptor carries the device's packets without any header in front.
Fd NewPointToPointDevice(const char* local, const char* peer) {
  Fd device(open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (device.get() < 0) Fail("opening /dev/net/tun");
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, kDeviceName, IFNAMSIZ - 1);
  if (ioctl(device.get(), TUNSETIFF, &request) != 0) Fail("making the TUN device");

  Fd control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (control.get() < 0) Fail("socket");
  request = {};
  std::strncpy(request.ifr_name, kDeviceName, IFNAMSIZ - 1);
  request.ifr_addr = IPv4(local);
  if (ioctl(control.get(), SIOCSIFADDR, &request) != 0) Fail("giving the TUN device its address");
  request.ifr_dstaddr = IPv4(peer);
  if (ioctl(control.get(), SIOCSIFDSTADDR, &request) != 0) Fail("giving the TUN device its peer");
  SetInterfaceUp(control.get(), kDeviceName);
  return device;
}

void EnterNetworkNamespace(const Fd& name_space) {
  if (setns(name_space.get(), CLONE_NEWNET) != 0) Fail("entering a network namespace");
}

// Puts a file with text over path, for this mount namespace only. The file lives in directory.
void CoverFileFrom(const std::string& directory, const std::string& path, const std::string& text) {
  const std::string copy = directory + "/" + path.substr(path.rfind('/') + 1);
  WriteFile(copy, text);
  if (mount(copy.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    Fail("mounting over " + path);
  }
}

// The name service switch of path with host names looked up in the hosts file and then by DNS
// only, so that no other source (a cache, a multicast responder) answers in place of the link.
std::string HostsByFilesAndDns(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("hosts:", 0) != 0) text += line + "\n";
  }
  return text + "hosts: files dns\n";
}

bool Exists(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0;
}

// The wire: packets read from one device are written to the other after half the round trip.
// Each direction is a queue in order of arrival, so the packets keep their order.
class Wire {
 public:
  Wire(Fd client, Fd far, std::chrono::microseconds round_trip)
      : hold_(round_trip / 2), stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (stop_.get() < 0) Fail("eventfd");
    ends_[0] = std::move(client);
    ends_[1] = std::move(far);
    thread_ = std::thread([this] { Run(); });
  }
  WireCounts Forwarded() const {
    return {packets_.load(), std::chrono::nanoseconds(lateness_ns_.load())};
  }

  ~Wire() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(stop_.get(), &one, sizeof one);
    thread_.join();
  }

 private:
  struct Packet {
    Clock::time_point due;
    std::string bytes;
  };

  void Run() {
    // The hold is a few milliseconds: the default slack of 50 µs on each wake-up would show.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::string buffer(kMaxPacketBytes, '\0');
    for (;;) {
      pollfd watch[3] = {
          {ends_[0].get(), POLLIN, 0}, {ends_[1].get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      timespec timeout{};
      timespec* bound = NextDue(timeout);
      int ready = ppoll(watch, 3, bound, nullptr);
      if (ready < 0 && errno != EINTR) return;
      if (watch[2].revents) return;
      for (int side = 0; side < 2; ++side) {
        if (watch[side].revents & POLLIN) Take(side, buffer);
      }
      Deliver();
    }
  }

  // Reads every packet waiting on one side's device into the queue towards the other side.
  void Take(int side, std::string& buffer) {
    for (;;) {
      ssize_t got = read(ends_[side].get(), buffer.data(), buffer.size());
      if (got <= 0) return;
      auto& queue = in_flight_[side];
      if (queue.size() < kMaxPacketsInFlight) {
        queue.push_back({Clock::now() + hold_, buffer.substr(0, static_cast<std::size_t>(got))});
      }
    }
  }

  void Deliver() {
    const Clock::time_point now = Clock::now();
    for (int side = 0; side < 2; ++side) {
      auto& queue = in_flight_[side];
      while (!queue.empty() && queue.front().due <= now) {
        const std::string& bytes = queue.front().bytes;
        // A device that cannot take a packet drops it, as a wire would.
        [[maybe_unused]] ssize_t written = write(ends_[1 - side].get(), bytes.data(), bytes.size());
        lateness_ns_ +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - queue.front().due).count();
        ++packets_;
        queue.pop_front();
      }
    }
  }

  // The wait until the next packet is due, or null to wait for ever.
  timespec* NextDue(timespec& timeout) const {
    bool any = false;
    Clock::time_point due{};
    for (const auto& queue : in_flight_) {
      if (!queue.empty() && (!any || queue.front().due < due)) {
        due = queue.front().due;
        any = true;
      }
    }
    if (!any) return nullptr;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now());
    if (left.count() < 0) left = {};
    timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
    return &timeout;
  }

  const std::chrono::microseconds hold_;
  Fd ends_[2];
  Fd stop_;
  std::deque<Packet> in_flight_[2];
  std::atomic<std::uint64_t> packets_{0};
  std::atomic<std::int64_t> lateness_ns_{0};
  std::thread thread_;
};

}  // namespace

struct PrivateLink::State {
  LinkSettings settings;
  std::string far_address;
  std::string scratch;
  bool scratch_mounted = false;
  Fd far_side;
  Fd client_side;
  std::unique_ptr<Wire> wire;

  ~State() {
    wire.reset();
    if (scratch_mounted) umount2(scratch.c_str(), MNT_DETACH);
    if (!scratch.empty()) rmdir(scratch.c_str());
  }
};

PrivateLink::PrivateLink(const LinkSettings& settings) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.settings = settings;
  state.far_address = settings.loopback ? kLoopbackAddress : kFarAddress;

  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) {
    Fail("making a mount namespace (run as root or allow unprivileged user namespaces)");
  }
  if (uid != 0) MapUser(uid, gid);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Fail("making the mounts private");
  }

  char scratch[] = "/tmp/quindralotex-link-XXXXXX";
  if (!mkdtemp(scratch)) Fail("making a scratch directory");
  state.scratch = scratch;
  // A file system of this namespace's own: whatever is left in it goes when the namespace goes.
  if (mount("tmpfs", scratch, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    Fail("mounting the scratch directory");
  }
  state.scratch_mounted = true;

  if (settings.loopback) {
    state.client_side = NewNetworkNamespace();
  } else {
    state.far_side = NewNetworkNamespace();
    Fd far_device = NewPointToPointDevice(kFarAddress, kClientAddress);
    state.client_side = NewNetworkNamespace();
    Fd client_device = NewPointToPointDevice(kClientAddress, kFarAddress);
    state.wire = std::make_unique<Wire>(std::move(client_device), std::move(far_device),
                                        settings.round_trip);
  }

  CoverFileFrom(state.scratch, "/etc/resolv.conf", "nameserver " + state.far_address + "\n");
  if (Exists("/etc/hosts")) {
    CoverFileFrom(state.scratch, "/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n");
  }
  if (Exists("/etc/nsswitch.conf")) {
    CoverFileFrom(state.scratch, "/etc/nsswitch.conf", HostsByFilesAndDns("/etc/nsswitch.conf"));
  }
  // A name service cache would answer the lookups without crossing the link.
  for (const char* cache : {"/run/nscd", "/var/run/nscd"}) {
    if (Exists(cache) && mount("tmpfs", cache, "tmpfs", 0, "mode=0755") != 0) {
      Fail(std::string("hiding ") + cache);
    }
  }
}

PrivateLink::~PrivateLink() = default;

const std::string& PrivateLink::far_address() const {
  return state_->far_address;
}

const std::string& PrivateLink::scratch_directory() const {
  return state_->scratch;
}

std::string PrivateLink::Description() const {
  const LinkSettings& settings = state_->settings;
  if (settings.loopback) return "loopback: client and far side on one loopback interface";
  const double milliseconds = static_cast<double>(settings.round_trip.count()) / 1000.0;
  char text[200];
  std::snprintf(text, sizeof text,
                "round trip %g ms (%g ms each way) over TUN devices between two private network "
                "namespaces, client %s, far side %s",
                milliseconds, milliseconds / 2, kClientAddress, kFarAddress);
  return text;
}

WireCounts PrivateLink::Forwarded() const {
  return state_->wire ? state_->wire->Forwarded() : WireCounts{};
}

void PrivateLink::OnFarSide(const std::function<void()>& start) {
  if (state_->settings.loopback) {
    start();
    return;
  }
  EnterNetworkNamespace(state_->far_side);
  try {
    start();
  } catch (...) {
    EnterNetworkNamespace(state_->client_side);
    throw;
  }
  EnterNetworkNamespace(state_->client_side);
}
