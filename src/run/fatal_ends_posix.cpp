// Fatal signals on POSIX systems: each one that can be caught runs a handler that undoes what
// would outlive the process, then lets the signal end it with its default action.

#include <signal.h>

#include <cerrno>

#include "citylist/file_replacement.h"
#include "console/console.h"
#include "run/fatal_ends.h"

namespace {

// Faults are caught whatever their disposition was: ignoring one is no way to go on.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Requests to end from outside; under nohup and the like they arrive ignored and stay so.
constexpr int kRequests[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                             SIGPROF, SIGXCPU, SIGTERM, SIGHUP};

// Room for the handler when the fault is an overflow of the run's own stack.
alignas(16) char g_handler_stack[64 * 1024];

void EndOnSignal(int signal_number) {
  const int saved_errno = errno;
  RemoveTemporaryFileAtFatalEnd();
  // From the background, setting the terminal's modes would stop the process instead.
  signal(SIGTTOU, SIG_IGN);
  ShutDownConsole();
  // The signal stays blocked until the handler returns; then the default action ends the
  // process, and a fault that recurs on return meets the default action too.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  errno = saved_errno;
}

void Catch(int signal_number, bool unless_ignored) {
  struct sigaction action {};
  if (unless_ignored && sigaction(signal_number, nullptr, &action) == 0 &&
      action.sa_handler == SIG_IGN) {
    return;
  }
  action = {};
  action.sa_handler = EndOnSignal;
  action.sa_flags = SA_ONSTACK;
  // No second fatal signal interrupts the clean-up half way.
  sigemptyset(&action.sa_mask);
  for (int other : kFaults) sigaddset(&action.sa_mask, other);
  for (int other : kRequests) sigaddset(&action.sa_mask, other);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void CatchFatalEvents() {
  stack_t handler_stack{};
  handler_stack.ss_sp = g_handler_stack;
  handler_stack.ss_size = sizeof g_handler_stack;
  sigaltstack(&handler_stack, nullptr);

  for (int fault : kFaults) Catch(fault, false);
  for (int request : kRequests) Catch(request, true);

  // A write past RLIMIT_FSIZE then fails with EFBIG, which the file layer reports and cleans
  // up after, instead of killing the process in the middle of the write.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}
