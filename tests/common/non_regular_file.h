#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

/// Something that is not a regular file where the city list file could be, kept alive (a FIFO
/// keeps a reader, a socket listens) and watched for as long as the object lives.
class SpecialFile {
 public:
  enum Kind { kDirectory, kFifoWithReader, kSocket, kDevice };

  SpecialFile(Kind kind, const std::string& path) : kind_(kind), path_(path) {
    switch (kind) {
      case kDirectory:
        made_ = mkdir(path.c_str(), 0755) == 0;
        std::ofstream(path + "/inside") << "kept";
        break;
      case kFifoWithReader:
        made_ = mkfifo(path.c_str(), 0666) == 0;
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
      case kSocket: {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        made_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                listen(fd_, 1) == 0;
        break;
      }
      case kDevice:  // a private twin of /dev/null; only root may make one
        made_ = mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        break;
    }
    made_ = made_ && lstat(path.c_str(), &as_made_) == 0;
  }
  ~SpecialFile() {
    if (fd_ >= 0) close(fd_);
  }
  SpecialFile(const SpecialFile&) = delete;
  SpecialFile& operator=(const SpecialFile&) = delete;

  bool made() const { return made_; }

  /// The same file of the same kind still stands there, unchanged; a FIFO was never opened for
  /// writing (its reader would see the writer's close as a hang-up) and got no bytes.
  bool Untouched() const {
    struct stat now {};
    if (lstat(path_.c_str(), &now) != 0 || now.st_ino != as_made_.st_ino ||
        now.st_mode != as_made_.st_mode || now.st_rdev != as_made_.st_rdev) {
      return false;
    }
    if (kind_ == kDirectory) {
      std::ifstream in(path_ + "/inside");
      return std::string(std::istreambuf_iterator<char>(in), {}) == "kept";
    }
    if (kind_ == kFifoWithReader) {
      pollfd watch{fd_, POLLIN, 0};
      return poll(&watch, 1, 0) == 0;
    }
    return true;
  }

 private:
  Kind kind_;
  std::string path_;
  int fd_ = -1;
  bool made_ = false;
  struct stat as_made_ {};
};
