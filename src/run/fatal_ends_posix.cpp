// Fatal signals on POSIX systems: each one that can be caught runs a handler that undoes what
// would outlive the process, then lets the signal end it with its default action.

#include <signal.h>

#include <cerrno>

#include "citylist/file_replacement.h"
#include "console/console.h"
#include "run/fatal_ends.h"

namespace {

// Room for the handler when the fault is an overflow of the run's own stack.
alignas(16) char g_handler_stack[64 * 1024];

// What a signal does by default, by the few that do not end the process: every other signal,
// the real-time ones and any the system adds later included, ends it.
bool EndsTheProcessByDefault(int signal_number) {
  switch (signal_number) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:  // ignored by default
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:  // stop the process; the console gives the terminal back meanwhile
      return false;
    default:
      return true;
  }
}

// Signals with a handling of their own: the interrupt keys and closed output are the console's
// (SetUpConsole), and SIGXFSZ is ignored (CatchFatalEvents) for the file layer, which is better
// off with a write that fails than with a process that ends in the middle of it.
bool HandledElsewhere(int signal_number) {
  return signal_number == SIGINT || signal_number == SIGQUIT || signal_number == SIGPIPE ||
         signal_number == SIGXFSZ;
}

// Faults are caught whatever their disposition was: ignoring one is no way to go on. Any other
// signal ignored at the start (nohup does so with SIGHUP) stays ignored.
bool IsFault(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
    case SIGTRAP:
    case SIGSYS:
      return true;
    default:
      return false;
  }
}

void EndOnSignal(int signal_number) {
  const int saved_errno = errno;
  RemoveTemporaryFileAtFatalEnd();
  // Every signal is blocked while this runs (Catch), SIGTTOU too: from the background, setting
  // the terminal's modes would otherwise stop the process instead of letting it end.
  ShutDownConsole();
  // The signal stays blocked until the handler returns; then the default action ends the
  // process, and a fault that recurs on return meets the default action too.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  errno = saved_errno;
}

void Catch(int signal_number) {
  struct sigaction action {};
  if (!IsFault(signal_number) && sigaction(signal_number, nullptr, &action) == 0 &&
      action.sa_handler == SIG_IGN) {
    return;
  }
  action = {};
  action.sa_handler = EndOnSignal;
  action.sa_flags = SA_ONSTACK;
  // No second signal interrupts the clean-up half way.
  sigfillset(&action.sa_mask);
  // Fails for the signals that cannot be caught, and for those the C library keeps for itself.
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void CatchFatalEvents() {
  stack_t handler_stack{};
  handler_stack.ss_sp = g_handler_stack;
  handler_stack.ss_size = sizeof g_handler_stack;
  sigaltstack(&handler_stack, nullptr);

  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (EndsTheProcessByDefault(signal_number) && !HandledElsewhere(signal_number)) {
      Catch(signal_number);
    }
  }

  // A write past RLIMIT_FSIZE then fails with EFBIG, which the file layer reports and cleans
  // up after, instead of killing the process in the middle of the write.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}
