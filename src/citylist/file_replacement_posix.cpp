// File replacement on POSIX: write a temporary file, fsync it, rename it over the target.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "citylist/file_replacement.h"

namespace {

std::error_code LastError() {
  return {errno, std::system_category()};
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The rename would replace even a read-only file or leave a directory's name taken; refuse what
// an ordinary write to the file would refuse. Gives the permission bits of an existing target,
// which the new file keeps, in mode.
bool TargetMayBeReplaced(const std::string& target, std::optional<mode_t>& mode) {
  int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  struct stat earlier {};
  if (fstat(fd, &earlier) == 0) mode = earlier.st_mode & 07777;
  close(fd);
  return true;
}

// Where the bytes must go: through a symbolic link to the file it names, as a plain write would.
std::string ResolvedTarget(const std::string& name) {
  char* resolved = realpath(name.c_str(), nullptr);
  if (!resolved) return name;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// Makes the rename itself durable; a failure here leaves the new file in place all the same.
void SyncDirectoryOf(const std::string& path) {
  std::string directory = std::filesystem::path(path).parent_path().string();
  int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A new file beside the target, made with O_EXCL so no other file is ever overwritten.
int CreateTemporary(const std::string& target, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = target + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::error_code ReplaceWholeFile(std::string_view file_name, std::string_view bytes) {
  const std::string target = ResolvedTarget(std::string(file_name));
  std::optional<mode_t> mode;
  if (!TargetMayBeReplaced(target, mode)) return LastError();

  std::string temporary;
  int fd = CreateTemporary(target, temporary);
  if (fd < 0) return LastError();
  if (mode) fchmod(fd, *mode);
  bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
  int saved_errno = errno;
  if (close(fd) != 0 && written) {
    written = false;
    saved_errno = errno;
  }
  if (written && rename(temporary.c_str(), target.c_str()) == 0) {
    SyncDirectoryOf(target);
    return {};
  }
  if (written) saved_errno = errno;
  unlink(temporary.c_str());
  return {saved_errno, std::system_category()};
}
