// Fatal ends on Windows: an exception that nothing handles (an access violation, say), an abort,
// and the console's close, log-off and shut-down events. Each undoes what would outlive the
// process and then lets the end take its course, so the system still reports the real cause.

#include <windows.h>

#include <csignal>

#include "citylist/file_replacement.h"
#include "console/console.h"
#include "run/fatal_ends.h"

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER g_earlier_filter = nullptr;

void UndoWhatWouldOutliveTheProcess() {
  RemoveTemporaryFileAtFatalEnd();
  ShutDownConsole();
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  UndoWhatWouldOutliveTheProcess();
  return g_earlier_filter ? g_earlier_filter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// The C runtime ends the process (exit code 3) once this returns.
void OnAbort(int) {
  UndoWhatWouldOutliveTheProcess();
}

// The system ends the process after these events, whatever the handlers answer; answering "not
// handled" lets it do so at once.
BOOL WINAPI OnConsoleEnd(DWORD event) {
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    UndoWhatWouldOutliveTheProcess();
  }
  return FALSE;
}

}  // namespace

void CatchFatalEvents() {
  g_earlier_filter = SetUnhandledExceptionFilter(OnUnhandledException);
  std::signal(SIGABRT, OnAbort);
  SetConsoleCtrlHandler(OnConsoleEnd, TRUE);
}
