#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "run/command_line.h"
#include "run/fatal_ends.h"
#include "run/geo_host.h"
#include "run/large_blocks.h"
#include "run/live_world.h"
#include "run/run_driver.h"

namespace {

// Through the C streams, so that each platform's text output gives its own line ends. Output
// that cannot be written (a full disk, a closed pipe) makes the answer a failure, told by its
// exit code and never by a signal.
int EndBeforeTheRun(const CommandLineAnswer& answer) {
  LetWritesToClosedOutputFail();
  std::fwrite(answer.standard_output.data(), 1, answer.standard_output.size(), stdout);
  std::fwrite(answer.standard_error.data(), 1, answer.standard_error.size(), stderr);
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  return written ? answer.exit_code : kExitFailure;
}

// The run as the command line set it; main's lambda may capture nothing.
CommandLineAnswer g_run;

}  // namespace

int main(int argc, char** argv) {
  ReturnLargeBlocksWhenFreed();
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  g_run = ReadCommandLine(arguments);
  if (!g_run.runs) return EndBeforeTheRun(g_run);
  // Asked from cron or a detached session, the run could never have its key: it says so before
  // anything else, rather than showing the banner and ending as if declined.
  if (g_run.asks_first && !HasKeyboard()) {
    CommandLineAnswer refusal;
    refusal.exit_code = kExitFailure;
    refusal.standard_error = kNoTerminalLine;
    return EndBeforeTheRun(refusal);
  }

  const int exit_code = RunGuarded(
      [] {
        // With the list on standard output, everything else goes to standard error.
        const bool piped = g_run.list_to_standard_output;
        SystemConsole console(piped ? TextOutput::kStandardError : TextOutput::kStandardOutput);
        // The proxies are read once, at the start: a setting that cannot be used ends the run
        // before its first line.
        const RunProxies proxies = ReadRunProxies();
        NetworkPageSource pages({proxies.http.server, proxies.https.server});
        NamedCityListFile named_file(g_run.output_file);
        StandardOutputCityList standard_output;
        CityListFile& file = piped ? static_cast<CityListFile&>(standard_output) : named_file;
        SleepingRetryPause pause;
        return RunProgram({console, pages, file, pause},
                          {.geo_host = GeoHost(),
                           .ask_first = g_run.asks_first,
                           .quiet = g_run.quiet,
                           .file_name = piped ? "standard output" : g_run.output_file,
                           .proxies = proxies});
      },
      g_run.quiet);
  // A run started with --yes is unattended (a scheduled task gets a console of its own, often
  // hidden): nobody would press the key that closes the window, and the task would never end.
  if (g_run.asks_first) HoldOwnConsoleWindow();
  return exit_code;
}
