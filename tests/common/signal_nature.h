#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// What the system does with each signal, found out from the system itself rather than listed,
// so that a signal nobody thought of cannot slip through a test.

/// How a signal acts on a process that leaves it to its default action.
enum class DefaultAction { kEnds, kStops, kNothing };

struct SignalNature {
  int number = 0;
  /// Whether a process may set a handler for it (never for SIGKILL and SIGSTOP, nor for the
  /// signals that the C library keeps for its threads).
  bool catchable = false;
  DefaultAction action = DefaultAction::kNothing;
};

/// Tries each signal from 1 to SIGRTMAX on a child process of its own, in a process group of its
/// own (where stop signals do stop it), that makes no core file. Only calls that are safe in the
/// child of a process with threads are made there. Found out once per test process.
inline const std::vector<SignalNature>& EverySignal() {
  static const std::vector<SignalNature> every = [] {
    std::vector<SignalNature> natures;
    for (int number = 1; number <= SIGRTMAX; ++number) {
      int report[2];
      if (pipe(report) != 0) break;
      const pid_t child = fork();
      if (child == 0) {
        close(report[0]);
        setpgid(0, 0);
        prctl(PR_SET_DUMPABLE, 0);
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        const char catchable = sigaction(number, &action, nullptr) == 0 ? 1 : 0;
        [[maybe_unused]] ssize_t ignored = write(report[1], &catchable, 1);
        action.sa_handler = SIG_DFL;
        sigaction(number, &action, nullptr);
        sigset_t just_this;
        sigemptyset(&just_this);
        sigaddset(&just_this, number);
        sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
        kill(getpid(), number);
        _exit(0);
      }
      close(report[1]);
      char catchable = 0;
      const bool reported = read(report[0], &catchable, 1) == 1;
      close(report[0]);
      int status = 0;
      waitpid(child, &status, WUNTRACED);
      SignalNature nature{.number = number, .catchable = reported && catchable == 1};
      if (WIFSTOPPED(status)) {
        nature.action = DefaultAction::kStops;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
      } else if (WIFSIGNALED(status) && WTERMSIG(status) == number) {
        nature.action = DefaultAction::kEnds;
      }
      natures.push_back(nature);
    }
    return natures;
  }();
  return every;
}

/// The signals that end a process by default and that it can catch, but for those whose handling
/// the tool leaves to the console or to the file layer on purpose: SIGINT and SIGQUIT (the
/// interrupt keys), SIGPIPE (output that cannot be written is dropped) and SIGXFSZ (a write past
/// the file size limit fails instead).
inline std::vector<int> FatalSignalsToCatch() {
  std::vector<int> fatal;
  for (const SignalNature& nature : EverySignal()) {
    if (nature.catchable && nature.action == DefaultAction::kEnds && nature.number != SIGINT &&
        nature.number != SIGQUIT && nature.number != SIGPIPE && nature.number != SIGXFSZ) {
      fatal.push_back(nature.number);
    }
  }
  return fatal;
}
