// Running one client at a time and measuring it: its wall time and peak resident memory, from a
// small process of its own.

#include "launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The launcher starts one client and waits for it, in a fresh process: this program again,
// started with kLaunchOption. A forked child counts the resident pages it inherits into its peak
// (ru_maxrss) even after exec, so the clients are forked from this small process and never from
// the benchmark with its threads and buffers. The client runs in a session of its own with no
// controlling terminal; the launcher writes "wall-nanoseconds peak-KiB status timed-out" to the
// result descriptor.
constexpr int kResultFd = 3;

// Signals reach the main thread's poll through this pipe: SIGCHLD when a client ends, the others
// when the benchmark is asked to stop.
int g_signal_pipe[2] = {-1, -1};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void ForwardSignal(int signal_number) {
  const int saved_errno = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

// The launcher's arguments: kLaunchOption TIMEOUT-S DIRECTORY INPUT OUTPUT PROGRAM ARGUMENTS...
struct LauncherArguments {
  std::chrono::seconds timeout;
  const char* directory;
  const char* input;
  const char* output;
  char** program;  // null-terminated, as execve takes it
};

// In the forked child: the client's session, directory and standard files, then the client.
[[noreturn]] void StartClient(const LauncherArguments& arguments, int input, int output,
                              pid_t launcher, const sigset_t& child_ended) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != launcher) _exit(127);
  setsid();
  if (chdir(arguments.directory) != 0 || dup2(input, STDIN_FILENO) < 0 ||
      dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) {
    _exit(127);
  }
  sigprocmask(SIG_UNBLOCK, &child_ended, nullptr);
  execve(arguments.program[0], arguments.program, environ);
  _exit(127);
}

// Waits for child until the deadline, when it is killed; gives its status and usage.
Finish WaitForClient(pid_t child, Clock::time_point deadline, const sigset_t& child_ended) {
  Finish finish;
  rusage usage{};
  while (wait4(child, &finish.status, WNOHANG, &usage) != child) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                        static_cast<long>(left.count() % 1000000000)};
    if (left.count() <= 0 || (sigtimedwait(&child_ended, nullptr, &wait) < 0 && errno == EAGAIN)) {
      finish.timed_out = true;
      kill(child, SIGKILL);
      wait4(child, &finish.status, 0, &usage);
      break;
    }
  }
  finish.peak_kib = usage.ru_maxrss;
  return finish;
}

std::string ThisProgram() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("cannot find this program in /proc/self/exe");
  return {path, static_cast<std::size_t>(length)};
}

// The launcher's command line for launch.
std::vector<std::string> LauncherWords(const Launch& launch, std::chrono::seconds timeout) {
  std::vector<std::string> words = {ThisProgram(),
                                    std::string(kLaunchOption),
                                    std::to_string(timeout.count()),
                                    launch.directory,
                                    launch.input,
                                    launch.output};
  words.insert(words.end(), launch.argv.begin(), launch.argv.end());
  return words;
}

// A proxy the benchmark's own environment names would carry the clients off the link.
bool IsProxyVariable(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  for (std::string_view proxy : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
    if (name.size() == proxy.size() &&
        std::equal(name.begin(), name.end(), proxy.begin(),
                   [](unsigned char a, unsigned char b) { return std::tolower(a) == b; })) {
      return true;
    }
  }
  return false;
}

// The launcher's environment, which it hands on to the client: this one's without its proxy
// variables, and what launch adds.
std::vector<std::string> ClientEnvironment(const Launch& launch) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    if (!IsProxyVariable(*entry)) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), launch.environment.begin(), launch.environment.end());
  return entries;
}

std::vector<char*> NullTerminated(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Forks and execs the launcher with its result descriptor on kResultFd.
pid_t StartLauncher(const std::vector<std::string>& words,
                    const std::vector<std::string>& environment, int result) {
  const std::vector<char*> argv = NullTerminated(words);
  const std::vector<char*> envp = NullTerminated(environment);
  const pid_t parent = getpid();
  sigset_t none;
  sigemptyset(&none);

  const pid_t launcher = fork();
  if (launcher == 0) {
    // Only calls that are safe between fork and exec in a process with threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (result == kResultFd) {
      fcntl(kResultFd, F_SETFD, 0);
    } else if (dup2(result, kResultFd) < 0) {
      _exit(127);
    }
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return launcher;
}

// Waits for the launcher to end; kills it when a stop signal comes first and names that signal.
std::optional<std::string> WaitForLauncher(pid_t launcher) {
  std::optional<std::string> stop_reason;
  int status = 0;
  while (waitpid(launcher, &status, WNOHANG) != launcher) {
    if (stop_reason) {
      // The client goes with its launcher.
      kill(launcher, SIGKILL);
      waitpid(launcher, &status, 0);
      break;
    }
    pollfd watch{g_signal_pipe[0], POLLIN, 0};
    poll(&watch, 1, -1);
    char signals[64];
    ssize_t got;
    while ((got = read(g_signal_pipe[0], signals, sizeof signals)) > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        if (signals[i] != SIGCHLD) stop_reason = strsignal(signals[i]);
      }
    }
  }
  return stop_reason;
}

// What the launcher wrote to the result descriptor: one line, or nothing when it failed.
std::string ReadResult(int result) {
  char report[200];
  const ssize_t got = read(result, report, sizeof report - 1);
  return got > 0 ? std::string(report, static_cast<std::size_t>(got)) : std::string();
}

Finish ParseResult(const std::string& report, const std::string& program) {
  long long wall_ns = 0;
  int timed_out = 0;
  Finish finish;
  if (std::sscanf(report.c_str(), "%lld %ld %d %d", &wall_ns, &finish.peak_kib, &finish.status,
                  &timed_out) != 4) {
    throw std::runtime_error("the launcher of " + program + " failed");
  }
  finish.wall = std::chrono::nanoseconds(wall_ns);
  finish.timed_out = timed_out != 0;
  return finish;
}

}  // namespace

int Launcher(int argc, char** argv) {
  if (argc < 7) return 127;
  const LauncherArguments arguments{std::chrono::seconds(std::atoll(argv[2])), argv[3], argv[4],
                                    argv[5], argv + 6};
  fcntl(kResultFd, F_SETFD, FD_CLOEXEC);
  const int input = open(arguments.input, O_RDONLY | O_CLOEXEC);
  const int output = open(arguments.output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (input < 0 || output < 0) return 127;
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_ended, nullptr);
  const pid_t launcher = getpid();

  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) StartClient(arguments, input, output, launcher, child_ended);
  if (child < 0) return 127;
  const Finish finish = WaitForClient(child, start + arguments.timeout, child_ended);
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  dprintf(kResultFd, "%lld %ld %d %d\n", static_cast<long long>(wall.count()), finish.peak_kib,
          finish.status, finish.timed_out ? 1 : 0);
  return 0;
}

sigset_t BlockClientSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  for (int signal_number : kStopSignals) sigaddset(&set, signal_number);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void ForwardClientSignals(const sigset_t& blocked) {
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  struct sigaction action {};
  action.sa_handler = ForwardSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCHLD, &action, nullptr);
  for (int signal_number : kStopSignals) sigaction(signal_number, &action, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
}

Finish RunToEnd(const Launch& launch, std::chrono::seconds timeout) {
  const std::vector<std::string> words = LauncherWords(launch, timeout);
  const std::vector<std::string> environment = ClientEnvironment(launch);
  int result[2];
  if (pipe2(result, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t launcher = StartLauncher(words, environment, result[1]);
  const int fork_error = errno;
  close(result[1]);
  if (launcher < 0) {
    close(result[0]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(fork_error));
  }
  const std::optional<std::string> stop_reason = WaitForLauncher(launcher);
  const std::string report = ReadResult(result[0]);
  close(result[0]);
  if (stop_reason) throw Interrupted(*stop_reason);
  return ParseResult(report, launch.argv[0]);
}
