#include "run/command_line.h"

#include <algorithm>

#include "console/console_safe.h"
#include "run/live_world.h"

namespace {

constexpr std::string_view kVersion = QUINDRALOTEX_VERSION;

bool IsHelp(std::string_view argument) {
  return argument == "--help" || argument == "-h";
}

bool IsVersion(std::string_view argument) {
  return argument == "--version" || argument == "-V";
}

std::string UsageText() {
  std::string text =
      "Usage: quindralotex [--help | --version]\n"
      "\n"
      "Builds the list of the regional subsites of the Craigslist classifieds site.\n"
      "For each of 246 countries it downloads the country's geo page from\n";
  text += GeoHost();
  text +=
      " (over HTTPS when the host moves there, certificates verified\n"
      "against the system's trust store), shows the subsites it finds and writes\n"
      "them all to CLcitylist.csv in the current directory, a file replaced whole\n"
      "and only by a run that completes. It asks for one key first: y or Y starts\n"
      "the sweep, any other key ends the run.\n"
      "\n"
      "Options:\n"
      "  -h, --help     show this text and end\n"
      "  -V, --version  show the version and end\n"
      "\n"
      "Exit codes:\n"
      "  0   the run completed and wrote its file, or the key declined it\n"
      "  1   a page could not be downloaded in six attempts, a certificate could\n"
      "      not be verified, the records outgrew 256 MiB, or the file could not\n"
      "      be written\n"
      "  2   some answers held no list of subsites; when the run found no subsite\n"
      "      at all, the earlier CLcitylist.csv was left as it was\n"
      "  64  an argument the tool does not know\n"
      "\n"
      "Manual: man quindralotex (on Windows, quindralotex.txt beside the .exe)\n";
  return text;
}

}  // namespace

CommandLineAnswer ReadCommandLine(std::span<const std::string_view> arguments) {
  CommandLineAnswer answer;
  if (arguments.empty()) {
    answer.runs = true;
    return answer;
  }
  auto unknown = std::find_if(arguments.begin(), arguments.end(), [](std::string_view argument) {
    return !IsHelp(argument) && !IsVersion(argument);
  });
  if (unknown != arguments.end()) {
    answer.exit_code = kExitUsage;
    answer.standard_error =
        "quindralotex: unknown option '" + ConsoleSafe(*unknown) + "' (try --help)\n";
  } else if (IsHelp(arguments.front())) {
    answer.standard_output = UsageText();
  } else {
    answer.standard_output = "quindralotex " + std::string(kVersion) + "\n";
  }
  return answer;
}
