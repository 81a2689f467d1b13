#include "run/fatal_ends.h"

#include <exception>
#include <new>
#include <string_view>

#include "console/console.h"
#include "run/run_driver.h"

namespace {

// Puts the console back and reports the trouble. Writes from literals and the exception's
// own text only: when memory has run out, building a message could fail all over again.
int EndWithFatalLine(std::string_view trouble, std::string_view detail = {}) {
  ShutDownConsole();
  WriteLineEnd();
  WriteText("  Fatal Error: ");
  WriteText(trouble);
  if (!detail.empty()) {
    WriteText(" (");
    WriteText(detail);
    WriteText(")");
  }
  WriteText(" -- aborting.");
  WriteLineEnd();
  WriteLineEnd();
  return kExitFailure;
}

}  // namespace

int RunGuarded(int (*run)()) {
  CatchFatalEvents();
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return EndWithFatalLine("out of memory");
  } catch (const std::exception& error) {
    return EndWithFatalLine("unexpected failure", error.what());
  } catch (...) {
    return EndWithFatalLine("unexpected failure");
  }
}
