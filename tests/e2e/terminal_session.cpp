#include "terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

[[noreturn]] void ExecTool(const SessionOptions& options) {
  if (chdir(options.directory.c_str()) != 0) _exit(126);
  for (const auto& [resource, value] : options.limits) {
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) _exit(126);
  }
  if (!options.stdout_file.empty()) {
    int out = open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    close(out);
  }
  char* const argv[] = {const_cast<char*>(ToolBinary()), nullptr};
  char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  execve(ToolBinary(), argv, envp);
  _exit(127);
}

}  // namespace

const char* ToolBinary() {
  return QUINDRALOTEX_BINARY;
}

TerminalSession::TerminalSession(const SessionOptions& options) {
  if (options.with_terminal) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    termios modes{};
    tcgetattr(slave_, &modes);
    modes.c_oflag &= static_cast<tcflag_t>(~ONLCR);
    tcsetattr(slave_, TCSANOW, &modes);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  child_ = fork();
  if (child_ < 0) throw std::runtime_error("fork failed");
  if (child_ == 0) {
    setsid();
    if (options.with_terminal) {
      ioctl(slave_, TIOCSCTTY, 0);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave_, fd);
      if (slave_ > STDERR_FILENO) close(slave_);
    } else {
      int null_fd = open("/dev/null", O_RDWR);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null_fd, fd);
    }
    ExecTool(options);
  }
}

TerminalSession::~TerminalSession() {
  if (Running()) {
    kill(child_, SIGKILL);
    waitpid(child_, &status_, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void TerminalSession::Type(std::string_view keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("typing failed");
  }
}

void TerminalSession::ReadAvailable(int timeout_ms) {
  if (master_ < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return;
  }
  pollfd watch{master_, POLLIN, 0};
  while (poll(&watch, 1, timeout_ms) > 0) {
    char buffer[4096];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return;
    transcript_.append(buffer, static_cast<std::size_t>(got));
    timeout_ms = 0;
  }
}

bool TerminalSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (transcript_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ReadAvailable(20);
  }
  return true;
}

bool TerminalSession::Running() {
  if (child_ < 0 || status_ != -1) return false;
  pid_t done = waitpid(child_, &status_, WNOHANG);
  if (done == child_) return false;
  status_ = -1;
  return true;
}

int TerminalSession::WaitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child_, SIGKILL);
      waitpid(child_, &status_, 0);
      break;
    }
    ReadAvailable(20);
  }
  ReadAvailable(0);
  return status_;
}

void TerminalSession::Signal(int signal_number) {
  kill(child_, signal_number);
}

termios TerminalSession::TerminalModes() const {
  termios modes{};
  tcgetattr(slave_, &modes);
  return modes;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quindralotex-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool WaitForFile(const std::string& path, std::string_view bytes,
                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ReadFile(path) != bytes) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
