#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "run/command_line.h"
#include "run/fatal_ends.h"
#include "run/large_blocks.h"
#include "run/live_world.h"
#include "run/run_driver.h"

namespace {

// Through the C streams, so that each platform's text output gives its own line ends. Output
// that cannot be written (a full disk, a closed pipe) makes the answer a failure.
int EndBeforeTheRun(const CommandLineAnswer& answer) {
  std::fwrite(answer.standard_output.data(), 1, answer.standard_output.size(), stdout);
  std::fwrite(answer.standard_error.data(), 1, answer.standard_error.size(), stderr);
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  return written ? answer.exit_code : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  ReturnLargeBlocksWhenFreed();
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const CommandLineAnswer answer = ReadCommandLine(arguments);
  if (!answer.runs) return EndBeforeTheRun(answer);

  const int exit_code = RunGuarded([] {
    SystemConsole console;
    NetworkPageSource pages;
    WorkingDirectoryCityListFile file;
    SleepingRetryPause pause;
    return RunProgram({console, pages, file, pause}, {.geo_host = GeoHost()});
  });
  HoldOwnConsoleWindow();
  return exit_code;
}
