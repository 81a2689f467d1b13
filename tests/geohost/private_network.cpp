#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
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

std::string BringLoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = Failure("reading the flags of lo");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = Failure("bringing lo up");
  }
  close(fd);
  return error;
}

std::string MountHostsFile(const std::string& host_name) {
  char path[] = "/tmp/quindralotex-hosts-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return Failure("mkstemp");
  const std::string hosts = "127.0.0.1 localhost\n127.0.0.1 " + host_name + "\n";
  bool written = write(fd, hosts.data(), hosts.size()) == static_cast<ssize_t>(hosts.size());
  fchmod(fd, 0644);
  close(fd);
  std::string error;
  if (!written) error = Failure("writing the hosts file");
  if (error.empty() && mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    error = Failure("mounting over /etc/hosts");
  }
  unlink(path);  // the mount keeps the file for as long as it stands
  return error;
}

}  // namespace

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
  if (std::string error = BringLoopbackUp(); !error.empty()) return error;
  return MountHostsFile(host_name);
}
