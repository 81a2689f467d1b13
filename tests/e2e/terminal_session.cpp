#include "terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What is left of the time until deadline, in whole milliseconds rounded up, for poll.
int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// For states that the kernel announces to no descriptor: how long to wait between two looks.
constexpr auto kLookAgain = std::chrono::milliseconds(1);

// Reads a hexadecimal signal mask line ("SigPnd:\t0000000000000000") of a process's status.
bool SignalsPending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if (std::strtoull(line.c_str() + 7, nullptr, 16) != 0) return true;
    }
  }
  return false;
}

const char* WindowsTool() {
  const char* tool = std::getenv("QUINDRALOTEX_WINDOWS_TOOL");
  return tool && *tool ? tool : nullptr;
}

// The words of a command or an environment as the C strings that execve takes, made before the
// fork: a child of a process with threads may not allocate.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  CStrings(const CStrings&) = delete;
  CStrings& operator=(const CStrings&) = delete;
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

std::vector<std::string> ToolEnvironment(const SessionOptions& options) {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  if (const char* tool = WindowsTool()) {
    const char* prefix = std::getenv("WINEPREFIX");
    environment.push_back("WINEPREFIX=" +
                          (prefix ? std::string(prefix)
                                  : (std::filesystem::path(tool).parent_path() / "wine").string()));
    environment.push_back("WINEDEBUG=-all");
    // Inside the private network Wine must start a server of its own there (see
    // EnterPrivateNetwork), which it finds under its TMPDIR.
    if (const char* directory = std::getenv("QUINDRALOTEX_WINE_TMPDIR")) {
      environment.push_back("TMPDIR=" + std::string(directory));
    }
  }
  return environment;
}

[[noreturn]] void ExecTool(const SessionOptions& options, CStrings& argv, CStrings& envp) {
  if (chdir(options.directory.c_str()) != 0) _exit(126);
  for (const auto& [resource, value] : options.limits) {
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) _exit(126);
  }
  for (const auto& [file, fd] : {std::pair{&options.stdout_file, STDOUT_FILENO},
                                 std::pair{&options.stderr_file, STDERR_FILENO}}) {
    if (file->empty()) continue;
    int out = open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, fd) < 0) _exit(126);
    close(out);
  }
  for (const auto& [closed, fd] : {std::pair{options.stdout_to_closed_pipe, STDOUT_FILENO},
                                   std::pair{options.stderr_to_closed_pipe, STDERR_FILENO}}) {
    int ends[2];
    if (!closed) continue;
    if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], fd) < 0) _exit(126);
    close(ends[1]);
  }
  execve(argv.get()[0], argv.get(), envp.get());
  _exit(127);
}

// What a job's stand-in shell tells the test.
struct ShellReport {
  enum Kind : int { kToolStarted, kToolStatus, kCommandDone } kind;
  int value;  // the tool's process id, or a wait status of the tool
};

void Report(int reports, ShellReport::Kind kind, int value) {
  const ShellReport report{kind, value};
  [[maybe_unused]] ssize_t ignored = write(reports, &report, sizeof report);
}

// A stand-in for an interactive shell with job control, which leads the terminal's session: it
// starts the tool as a job, reports every change of the tool's state, and moves the tool to the
// background ('b') or back to the foreground ('f') on command. The child of a process with
// threads, it makes only calls that are safe there; it ends when the tool has ended.
[[noreturn]] void RunToolAsAJob(const SessionOptions& options, CStrings& argv, CStrings& envp,
                                int commands, int reports) {
  // A shell is not stopped by the terminal it hands around.
  for (int stop_signal : {SIGTTOU, SIGTTIN, SIGTSTP}) signal(stop_signal, SIG_IGN);
  sigset_t child_changes;
  sigemptyset(&child_changes);
  sigaddset(&child_changes, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_changes, nullptr);
  const int changes = signalfd(-1, &child_changes, SFD_CLOEXEC);
  const pid_t tool = fork();
  if (tool == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    for (int stop_signal : {SIGTTOU, SIGTTIN, SIGTSTP}) signal(stop_signal, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &child_changes, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    ExecTool(options, argv, envp);
  }
  setpgid(tool, tool);
  Report(reports, ShellReport::kToolStarted, tool);
  for (;;) {
    pollfd watch[2] = {{commands, POLLIN, 0}, {changes, POLLIN, 0}};
    if (poll(watch, 2, -1) < 0) continue;
    if (watch[1].revents) {
      signalfd_siginfo ignored;
      [[maybe_unused]] ssize_t got = read(changes, &ignored, sizeof ignored);
      int status = 0;
      while (waitpid(tool, &status, WNOHANG | WUNTRACED | WCONTINUED) == tool) {
        Report(reports, ShellReport::kToolStatus, status);
        if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
      }
    }
    if (watch[0].revents) {
      char command = 0;
      if (read(commands, &command, 1) != 1) {
        kill(tool, SIGKILL);
        _exit(0);
      }
      if (command == 'b') tcsetpgrp(STDIN_FILENO, getpgrp());
      if (command == 'f') {
        tcsetpgrp(STDIN_FILENO, tool);
        kill(-tool, SIGCONT);
      }
      Report(reports, ShellReport::kCommandDone, 0);
    }
  }
}

// The command with the session's program and arguments; under Wine through cmd.exe when the
// session asks.
std::vector<std::string> SessionCommand(const SessionOptions& options) {
  std::vector<std::string> command = ToolCommand();
  if (!options.program.empty()) command.back() = options.program;
  if (options.from_command_prompt && ToolRunsUnderWine()) {
    // Wine shows the Unix root as drive Z:.
    std::string windows_path = "Z:" + command.back();
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    command = {command.front(), "cmd", "/c", windows_path};
  }
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  return command;
}

}  // namespace

const char* ToolBinary() {
  return QUINDRALOTEX_BINARY;
}

bool ToolRunsUnderWine() {
  return WindowsTool() != nullptr;
}

std::vector<std::string> ToolCommand() {
  if (const char* tool = WindowsTool()) return {"/usr/bin/wine", tool};
  return {ToolBinary()};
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
    tcgetattr(slave_, &modes_at_start_);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  CStrings argv(SessionCommand(options));
  CStrings envp(ToolEnvironment(options));
  int commands[2] = {-1, -1};
  int reports[2] = {-1, -1};
  if (options.as_a_job && (!options.with_terminal || pipe2(commands, O_CLOEXEC) != 0 ||
                           pipe2(reports, O_CLOEXEC) != 0)) {
    throw std::runtime_error("no job without a terminal and two pipes");
  }
  child_ = fork();
  if (child_ < 0) throw std::runtime_error("fork failed");
  if (child_ > 0) {
    child_end_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
    if (child_end_ < 0) {
      kill(child_, SIGKILL);
      waitpid(child_, &status_, 0);
      throw std::runtime_error("pidfd_open failed");
    }
  }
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
    if (options.as_a_job) {
      close(commands[1]);
      close(reports[0]);
      RunToolAsAJob(options, argv, envp, commands[0], reports[1]);
    }
    ExecTool(options, argv, envp);
  }
  tool_ = child_;
  if (options.as_a_job) {
    close(commands[0]);
    close(reports[1]);
    shell_commands_ = commands[1];
    shell_reports_ = reports[0];
    ShellReport started{};
    if (read(shell_reports_, &started, sizeof started) != sizeof started ||
        started.kind != ShellReport::kToolStarted) {
      throw std::runtime_error("the stand-in shell did not start the tool");
    }
    tool_ = started.value;
  }
}

TerminalSession::~TerminalSession() {
  if (Running()) {
    kill(tool_, SIGKILL);
    kill(child_, SIGKILL);
    waitpid(child_, &status_, 0);
  } else if (shell_reports_ >= 0) {
    waitpid(child_, nullptr, 0);  // the shell, which ends with the tool
  }
  for (int fd : {master_, slave_, child_end_, shell_commands_, shell_reports_}) {
    if (fd >= 0) close(fd);
  }
}

void TerminalSession::Type(std::string_view keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("typing failed");
  }
}

void TerminalSession::ReadWaitingOutput() {
  if (master_ < 0) return;
  pollfd watch{master_, POLLIN, 0};
  while (poll(&watch, 1, 0) > 0) {
    char buffer[4096];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return;
    transcript_.append(buffer, static_cast<std::size_t>(got));
  }
}

void TerminalSession::ReadAvailable(std::chrono::milliseconds timeout) {
  // poll leaves out the terminal when there is none (a negative descriptor).
  pollfd watch[2] = {{master_, POLLIN, 0}, {child_end_, POLLIN, 0}};
  if (poll(watch, 2, static_cast<int>(timeout.count())) > 0) ReadWaitingOutput();
}

bool TerminalSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (transcript_.find(text) != std::string::npos) return true;
    if (!Running()) {
      ReadWaitingOutput();
      return transcript_.find(text) != std::string::npos;
    }
    if (Clock::now() >= deadline) return false;
    ReadAvailable(std::chrono::milliseconds(MillisecondsUntil(deadline)));
  }
}

std::size_t TerminalSession::UnreadInput() const {
  int unread = 0;
  if (ioctl(slave_, FIONREAD, &unread) != 0) throw std::runtime_error("FIONREAD failed");
  return static_cast<std::size_t>(unread);
}

bool TerminalSession::WaitForUnreadInput(std::size_t bytes, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (UnreadInput() >= bytes) return true;
    if (Clock::now() >= deadline) return false;
    // The terminal turns readable when input arrives; count again after each arrival.
    pollfd watch{slave_, POLLIN, 0};
    if (poll(&watch, 1, MillisecondsUntil(deadline)) > 0) std::this_thread::sleep_for(kLookAgain);
  }
}

bool TerminalSession::WaitForSignalsDelivered(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Running() && SignalsPending(tool_)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
  return true;
}

bool TerminalSession::Running() {
  if (child_ < 0 || status_ != -1) return false;
  if (shell_reports_ >= 0) {
    // The tool's end comes as a report, and the shell ends right after it.
    ReadShellReports(std::chrono::milliseconds(0));
    if (status_ == -1) return true;
    waitpid(child_, nullptr, 0);
    return false;
  }
  pid_t done = waitpid(child_, &status_, WNOHANG);
  if (done == child_) return false;
  status_ = -1;
  return true;
}

int TerminalSession::WaitForExit(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Running()) {
    if (Clock::now() >= deadline) {
      kill(tool_, SIGKILL);
      kill(child_, SIGKILL);
      waitpid(child_, &status_, 0);
      break;
    }
    ReadAvailable(std::chrono::milliseconds(MillisecondsUntil(deadline)));
  }
  ReadWaitingOutput();
  return status_;
}

void TerminalSession::Signal(int signal_number) {
  kill(tool_, signal_number);
}

void TerminalSession::ReadShellReports(std::chrono::milliseconds timeout) {
  pollfd watch{shell_reports_, POLLIN, 0};
  int wait_ms = static_cast<int>(timeout.count());
  while (poll(&watch, 1, wait_ms) > 0) {
    ShellReport report{};
    if (read(shell_reports_, &report, sizeof report) != sizeof report) return;
    if (report.kind == ShellReport::kCommandDone) ++shell_answers_;
    if (report.kind == ShellReport::kToolStatus) {
      if (WIFSTOPPED(report.value)) ++stops_;
      if (WIFEXITED(report.value) || WIFSIGNALED(report.value)) status_ = report.value;
    }
    wait_ms = 0;
  }
}

void TerminalSession::CommandShell(char command) {
  if (shell_commands_ < 0) throw std::logic_error("only a job has a shell");
  const int answers = shell_answers_;
  if (write(shell_commands_, &command, 1) != 1) throw std::runtime_error("the shell has gone");
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (shell_answers_ == answers) {
    if (Clock::now() >= deadline) throw std::runtime_error("the shell does not answer");
    ReadShellReports(std::chrono::milliseconds(MillisecondsUntil(deadline)));
  }
}

void TerminalSession::MoveToBackground() {
  CommandShell('b');
}

void TerminalSession::BringToForeground() {
  CommandShell('f');
}

bool TerminalSession::WaitForStop(std::chrono::milliseconds timeout) {
  if (shell_reports_ < 0) throw std::logic_error("only a job is seen to stop");
  const Clock::time_point deadline = Clock::now() + timeout;
  while (stops_ == stops_counted_ && status_ == -1 && Clock::now() < deadline) {
    ReadShellReports(std::chrono::milliseconds(MillisecondsUntil(deadline)));
  }
  if (stops_ == stops_counted_) return false;
  ++stops_counted_;
  return true;
}

termios TerminalSession::TerminalModes() const {
  termios modes{};
  tcgetattr(slave_, &modes);
  return modes;
}

void TerminalSession::SetTerminalModes(const termios& modes) {
  tcsetattr(slave_, TCSANOW, &modes);
}

bool TerminalSession::WaitForModesOtherThan(const termios& modes,
                                            std::chrono::milliseconds timeout) const {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (SameModes(TerminalModes(), modes)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
  return true;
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
  return WaitForFileThat(
      path, [&](const std::string& held) { return held == bytes; }, timeout);
}

bool WaitForFileThat(const std::string& path,
                     const std::function<bool(const std::string& bytes)>& holds,
                     std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const std::string directory = std::filesystem::path(path).parent_path().string();
  const int changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (changes < 0) throw std::runtime_error("inotify_init1 failed");
  // Watched before the first look, so that no change between the look and the wait is missed.
  inotify_add_watch(changes, directory.c_str(),
                    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB);
  bool same = false;
  while (!(same = holds(ReadFile(path))) && Clock::now() < deadline) {
    pollfd watch{changes, POLLIN, 0};
    if (poll(&watch, 1, MillisecondsUntil(deadline)) <= 0) continue;
    alignas(inotify_event) char events[4096];
    while (read(changes, events, sizeof events) > 0) {
    }
  }
  close(changes);
  return same;
}
