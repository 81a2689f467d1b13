#include "run/command_line.h"

#include <optional>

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

bool IsYes(std::string_view argument) {
  return argument == "--yes" || argument == "-y";
}

std::string UsageText() {
  std::string text =
      "Usage: quindralotex [--yes] [--output FILE]\n"
      "       quindralotex --help | --version\n"
      "\n"
      "Builds the list of the regional subsites of the Craigslist classifieds site.\n"
      "For each of 246 countries it downloads the country's geo page from\n";
  text += GeoHost();
  text +=
      " (over HTTPS when the host moves there, certificates verified\n"
      "against the system's trust store), shows the subsites it finds and writes\n"
      "them all to CLcitylist.csv in the current directory (or to FILE), a file\n"
      "replaced whole and only by a run that completes. It asks for one key\n"
      "first, on the terminal: y or Y starts the sweep, any other key ends the run.\n"
      "\n"
      "Options:\n"
      "  -y, --yes          start at once, without asking; needs no terminal\n"
      "  -o, --output FILE  write the city list to FILE (also --output=FILE)\n"
      "  -h, --help         show this text and end\n"
      "  -V, --version      show the version and end\n"
      "\n"
      "Exit codes:\n"
      "  0   the run completed and wrote its file, or the key declined it\n"
      "  1   a page could not be downloaded in six attempts (the line\n"
      "      \"Last attempt:\" says why the last one failed), a certificate could\n"
      "      not be verified, HTTPS needs the OpenSSL 3 library and it could not\n"
      "      be loaded, the records outgrew 256 MiB, the file could not be\n"
      "      written, or there was no terminal to ask on and --yes was not given\n"
      "  2   some answers held no list of subsites; when the run found no subsite\n"
      "      at all, the earlier file was left as it was\n"
      "  64  an argument the tool does not know, or --output without a file\n"
      "      name or given twice\n"
      "\n"
      "Manual: man quindralotex (on Windows, quindralotex.txt beside the .exe)\n";
  return text;
}

CommandLineAnswer Refused(std::string_view what) {
  CommandLineAnswer answer;
  answer.exit_code = kExitUsage;
  answer.standard_error = "quindralotex: " + std::string(what) + " (try --help)\n";
  return answer;
}

// The file name of an output option starting at arguments[at], and how many arguments it took;
// nothing when arguments[at] is no output option.
struct OutputOption {
  std::optional<std::string_view> file;  // nothing when the option lacks its value
  std::size_t taken = 1;
};

std::optional<OutputOption> ReadOutputOption(std::span<const std::string_view> arguments,
                                             std::size_t at) {
  const std::string_view argument = arguments[at];
  if (argument == "--output" || argument == "-o") {
    if (at + 1 == arguments.size()) return OutputOption{};
    return OutputOption{arguments[at + 1], 2};
  }
  for (std::string_view prefix : {"--output=", "-o"}) {
    if (argument.starts_with(prefix)) return OutputOption{argument.substr(prefix.size())};
  }
  return std::nullopt;
}

}  // namespace

CommandLineAnswer ReadCommandLine(std::span<const std::string_view> arguments) {
  CommandLineAnswer run;
  run.runs = true;
  std::optional<std::string_view> first_of_help_or_version;
  bool output_given = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (IsHelp(argument) || IsVersion(argument)) {
      if (!first_of_help_or_version) first_of_help_or_version = argument;
    } else if (IsYes(argument)) {
      run.asks_first = false;
    } else if (const std::optional<OutputOption> output = ReadOutputOption(arguments, at)) {
      const std::string name = argument.starts_with("--") ? "--output" : "-o";
      if (!output->file || output->file->empty()) {
        return Refused("option '" + name + "' needs a file name");
      }
      if (output_given) return Refused("option '" + name + "' given twice");
      output_given = true;
      run.output_file = std::string(*output->file);
      at += output->taken - 1;
    } else {
      return Refused("unknown option '" + ConsoleSafe(argument) + "'");
    }
  }
  if (!first_of_help_or_version) return run;
  CommandLineAnswer answer;
  answer.standard_output = IsHelp(*first_of_help_or_version)
                               ? UsageText()
                               : "quindralotex " + std::string(kVersion) + "\n";
  return answer;
}
