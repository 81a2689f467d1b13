#pragma once

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// How one client is started.
struct Launch {
  std::vector<std::string> argv;  // the program's absolute path first
  std::string directory;          // where it starts
  std::string input;              // file for standard input
  std::string output;             // file for standard output and standard error
  /// "NAME=value" added to the benchmark's environment, which the client sees without any proxy
  /// variable of its own (http_proxy, https_proxy, all_proxy, no_proxy in either case).
  std::vector<std::string> environment = {};
};

/// What the launcher saw of one client's run.
struct Finish {
  std::chrono::nanoseconds wall{};
  long peak_kib = 0;  // peak resident memory
  int status = 0;     // as wait gives it
  bool timed_out = false;
};

/// Thrown by RunToEnd when the benchmark is asked to stop; says by which signal.
struct Interrupted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The first argument that makes this program a launcher instead of the benchmark.
inline constexpr std::string_view kLaunchOption = "--launch";

/// The launcher's main, for argv that starts with kLaunchOption.
int Launcher(int argc, char** argv);

/// Blocks SIGCHLD and the signals that stop the benchmark in the calling thread, so that threads
/// started from here on inherit the block and leave those signals to it. Gives the set.
sigset_t BlockClientSignals();

/// Hands the blocked signals to RunToEnd and unblocks them in the calling thread. Throws
/// std::runtime_error when it cannot.
void ForwardClientSignals(const sigset_t& blocked);

/// Runs one client to its end through a launcher, stopped after timeout, and gives what the
/// launcher measured. Throws Interrupted when the benchmark is asked to stop meanwhile (the
/// client is killed with its launcher), std::runtime_error when the launcher fails.
Finish RunToEnd(const Launch& launch, std::chrono::seconds timeout);
