// File replacement on POSIX: the bytes go to a temporary file in the directory of the file they
// replace (the one its name leads to, through its links), are flushed to the disk, and the
// temporary file is renamed over that file. Every step after the lookup is made relative to a
// descriptor of that directory, so links swapped in later cannot steer the write elsewhere.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "citylist/file_replacement.h"
#include "citylist/file_replacement_error.h"
#include "citylist/temporary_file_name.h"

namespace {

// A descriptor that only names a file: nothing is opened, so looking at a device or a FIFO has
// none of the effects of opening it.
#ifdef O_PATH
constexpr int kLookOnly = O_PATH | O_CLOEXEC;
#else
constexpr int kLookOnly = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close went well; a failed close may mean lost data.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_;
};

std::error_code LastError() {
  return {errno, std::system_category()};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::error_code NotRegularFile(mode_t mode) {
  if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileReplacementError::kDevice;
  if (S_ISFIFO(mode)) return FileReplacementError::kFifo;
  if (S_ISSOCK(mode)) return FileReplacementError::kSocket;
  return FileReplacementError::kNotRegularFile;
}

std::string DescriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// The place the new file goes: an entry of a directory, and what stood there when it was looked
// up (a regular file, a link leading nowhere, or nothing). What stood there is held open until
// the end, so that its inode number cannot pass to a file made in the meantime.
struct Target {
  Descriptor directory;
  std::string entry;
  Descriptor held;
  bool occupied = false;
  bool earlier_file = false;
  struct stat earlier {};
};

// True while the entry still holds what the lookup found there.
bool Unchanged(const Target& target) {
  struct stat now {};
  if (fstatat(target.directory.get(), target.entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT && !target.occupied;
  }
  return target.occupied && SameFile(now, target.earlier);
}

// Where a file reached through links stands: the system's own name for the open file, split
// into its directory, which is opened, and the entry in it, which must hold that same file.
std::error_code LocateThroughLinks(const Descriptor& file, Target& target) {
  std::string path(4096, '\0');
  ssize_t length = readlink(DescriptorPath(file.get()).c_str(), path.data(), path.size());
  if (length < 0) return LastError();
  path.resize(static_cast<std::size_t>(length));
  std::size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 == path.size()) {
    return FileReplacementError::kChangedMeanwhile;
  }
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  target.directory = Descriptor(open(directory.c_str(), kLookOnly | O_DIRECTORY));
  if (!target.directory.valid()) return LastError();
  target.entry = path.substr(slash + 1);
  if (!Unchanged(target)) return FileReplacementError::kChangedMeanwhile;
  return {};
}

std::error_code FindTarget(std::string_view file_name, Target& target) {
  // The directory the name leads to, links followed by the system, and the last part of the name.
  const std::size_t slash = file_name.rfind('/');
  const std::string name(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1));
  const std::string directory = slash == std::string_view::npos ? "."
                                : slash == 0                    ? "/"
                                             : std::string(file_name.substr(0, slash));
  Descriptor here(open(directory.c_str(), kLookOnly | O_DIRECTORY));
  if (!here.valid()) return LastError();
  // A name that ends in a slash names a directory, which is none of the files replaced here.
  if (name.empty()) return std::make_error_code(std::errc::is_a_directory);

  // The name as it stands, links followed by the system alone.
  Descriptor file(openat(here.get(), name.c_str(), kLookOnly | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) {
    if (errno != ENOENT) return LastError();
    // Nothing there, or a link that leads nowhere: the new file takes the name here.
    target.entry = name;
    target.held = Descriptor(openat(here.get(), name.c_str(), kLookOnly | O_NOFOLLOW));
    if (target.held.valid() && fstat(target.held.get(), &target.earlier) == 0) {
      target.occupied = true;
    } else if (errno != ENOENT) {
      return LastError();
    }
    target.directory = std::move(here);
    return {};
  }

  if (fstat(file.get(), &target.earlier) != 0) return LastError();
  if (!S_ISREG(target.earlier.st_mode)) return NotRegularFile(target.earlier.st_mode);
  target.occupied = true;
  target.earlier_file = true;

  struct stat entry {};
  if (fstatat(here.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(entry, target.earlier)) {
    target.directory = std::move(here);
    target.entry = name;
  } else if (std::error_code error = LocateThroughLinks(file, target)) {
    return error;
  }

  // Refuse what an ordinary write to the file would refuse (a read-only file, a read-only
  // mount); the rename alone would not. Asked of the very file found, which is not opened for
  // writing, so that nobody watching it sees a write.
  if (faccessat(AT_FDCWD, DescriptorPath(file.get()).c_str(), W_OK, AT_EACCESS) != 0) {
    return LastError();
  }
  target.held = std::move(file);
  return {};
}

// What a signal handler needs to remove the temporary file; it lives in the frame of the
// replacement while the file exists.
struct PendingTemporary {
  int directory;
  const char* name;
};
std::atomic<const PendingTemporary*> g_pending{nullptr};
static_assert(std::atomic<const PendingTemporary*>::is_always_lock_free);

// The temporary file, created beside the file it is to replace and removed again unless it was
// renamed into place, also when an exception unwinds the replacement.
class TemporaryFile {
 public:
  TemporaryFile(const Target& target, mode_t mode) : directory_(target.directory.get()) {
    const auto create = [&](const std::string& name) {
      name_ = name;
      pending_ = {directory_, name_.c_str()};
      g_pending.store(&pending_);
      // O_EXCL and O_NOFOLLOW: no other file is ever overwritten or reached through a link.
      fd_ = Descriptor(openat(directory_, name_.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (fd_.valid()) return TemporaryCreation::kCreated;
      error_ = LastError();
      g_pending.store(nullptr);
      return error_ == std::errc::file_exists ? TemporaryCreation::kNameTaken
                                              : TemporaryCreation::kFailed;
    };
    created_ = CreateUnderTemporaryName(static_cast<std::uint32_t>(getpid()), create) ==
               TemporaryCreation::kCreated;
    if (created_) error_.clear();
  }
  ~TemporaryFile() {
    if (renamed_ || !created_) return;
    fd_.Close();
    unlinkat(directory_, name_.c_str(), 0);
    g_pending.store(nullptr);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  /// Why the file could not be created, if it could not.
  std::error_code error() const { return error_; }
  Descriptor& fd() { return fd_; }
  std::error_code RenameOver(const std::string& entry) {
    if (renameat(directory_, name_.c_str(), directory_, entry.c_str()) != 0) return LastError();
    renamed_ = true;
    g_pending.store(nullptr);
    return {};
  }

 private:
  int directory_;
  std::string name_;
  PendingTemporary pending_{};
  Descriptor fd_;
  std::error_code error_;
  bool created_ = false;
  bool renamed_ = false;
};

std::error_code WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return LastError();
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Gives the new file the earlier one's permissions, without its special flags, and as a
// privileged process also its owner and group (before the mode: a change of owner clears it).
void TakeOverOwnership(int fd, const struct stat& earlier) {
  if (geteuid() == 0) {
    [[maybe_unused]] int ignored = fchown(fd, earlier.st_uid, earlier.st_gid);
  }
  fchmod(fd, earlier.st_mode & 0777);
}

// Makes the rename itself durable; a failure here leaves the new file in place all the same.
void SyncDirectory(int directory) {
  Descriptor readable(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) fsync(readable.get());
}

}  // namespace

std::error_code ReplaceWholeFile(std::string_view file_name, std::string_view bytes) {
  Target target;
  if (std::error_code error = FindTarget(file_name, target)) return error;

  // Only the owner may touch the new file until it has the earlier file's permissions.
  TemporaryFile temporary(target, target.earlier_file ? 0600 : 0666);
  if (std::error_code error = temporary.error()) return error;
  if (target.earlier_file) TakeOverOwnership(temporary.fd().get(), target.earlier);
  if (std::error_code error = WriteAll(temporary.fd().get(), bytes)) return error;
  if (fsync(temporary.fd().get()) != 0 || !temporary.fd().Close()) return LastError();

  if (!Unchanged(target)) return FileReplacementError::kChangedMeanwhile;
  if (std::error_code error = temporary.RenameOver(target.entry)) return error;
  SyncDirectory(target.directory.get());
  return {};
}

std::error_code CheckFileReplaceable(std::string_view file_name) {
  Target target;
  if (std::error_code error = FindTarget(file_name, target)) return error;
  const TemporaryFile temporary(target, 0600);  // removed again as it goes out of scope
  return temporary.error();
}

std::error_code WriteWholeToStandardOutput(std::string_view bytes) {
  return WriteAll(STDOUT_FILENO, bytes);
}

void RemoveTemporaryFileAtFatalEnd() {
  if (const PendingTemporary* pending = g_pending.exchange(nullptr)) {
    unlinkat(pending->directory, pending->name, 0);
  }
}
