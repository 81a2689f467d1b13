#include "run/fatal_ends.h"

#include <exception>
#include <new>
#include <string_view>

#include "console/console.h"
#include "run/run_driver.h"

namespace {

// Puts the console back and reports the trouble. Writes from literals and the exception's
// own text only: when memory has run out, building a message could fail all over again.
int EndWithFatalLine(bool quiet, std::string_view trouble, std::string_view detail = {}) {
  ShutDownConsole();
  void (*write)(std::string_view) = quiet ? WriteErrorText : WriteText;
  if (!quiet) WriteLineEnd();
  write("  Fatal Error: ");
  write(trouble);
  if (!detail.empty()) {
    write(" (");
    write(detail);
    write(")");
  }
  write(" -- aborting.\r\n");
  if (!quiet) WriteLineEnd();
  return kExitFailure;
}

}  // namespace

int RunGuarded(int (*run)(), bool quiet) {
  CatchFatalEvents();
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return EndWithFatalLine(quiet, "out of memory");
  } catch (const std::exception& error) {
    return EndWithFatalLine(quiet, "unexpected failure", error.what());
  } catch (...) {
    return EndWithFatalLine(quiet, "unexpected failure");
  }
}
