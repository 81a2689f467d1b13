#include "run/command_line.h"

#include <optional>

#include "console/console_safe.h"
#include "run/geo_host.h"

namespace {

constexpr std::string_view kToolVersion = QUINDRALOTEX_VERSION;
constexpr std::string_view kDefaultOutputFile = "CLcitylist.csv";
// The value of an output option that names standard output.
constexpr std::string_view kStandardOutputName = "-";

std::string UsageText() {
  std::string text =
      "Usage: quindralotex [--yes] [--quiet] [--output FILE]\n"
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
      "  -q, --quiet        show no progress and no subsites; what failed and the\n"
      "                     answers without a list go to standard error\n"
      "  -o, --output FILE  write the city list to FILE (also --output=FILE); with\n"
      "                     -o -, to standard output once the run has completed,\n"
      "                     and everything else to standard error\n"
      "  -h, --help         show this text and end\n"
      "  -V, --version      show the version and end\n"
      "Short options combine (-yq, -yo FILE), and -- ends the options.\n"
      "\n"
      "Exit codes:\n"
      "  0   the run completed and wrote its file, or the key declined it\n"
      "  1   a page could not be downloaded in six attempts (the line\n"
      "      \"Last attempt:\" says why the last one failed), the host refused\n"
      "      three requests in a row (403) or asked to wait over 120 s before\n"
      "      the next one, a certificate could not be verified, HTTPS needs the\n"
      "      OpenSSL 3 library and it could not be loaded, the records outgrew\n"
      "      256 MiB, the file could not be written (checked before the first\n"
      "      request as well), or there was no terminal to ask on and --yes was\n"
      "      not given\n"
      "  2   some answers held no list of subsites; when the run found no subsite\n"
      "      at all, the earlier file was left as it was\n"
      "  64  an argument the tool does not know, or --output without a file\n"
      "      name or given twice\n"
      "\n"
      "Manual: man quindralotex (on Windows, quindralotex.txt beside the .exe)\n";
  return text;
}

enum class Option { kHelp, kVersion, kYes, kQuiet, kOutput };

struct KnownOption {
  char letter;
  std::string_view long_name;
  Option option;
};

constexpr KnownOption kKnownOptions[] = {
    {'h', "--help", Option::kHelp},     {'V', "--version", Option::kVersion},
    {'y', "--yes", Option::kYes},       {'q', "--quiet", Option::kQuiet},
    {'o', "--output", Option::kOutput},
};

std::string Unknown(std::string_view argument) {
  return "unknown option '" + ConsoleSafe(argument) + "'";
}

// The run's options as they are read, one at a time.
class OptionsRead {
 public:
  OptionsRead() {
    run_.runs = true;
    run_.output_file = kDefaultOutputFile;
  }

  // Takes one option, named as the user wrote it, with its value (an output option has one only
  // when it is followed by one); gives what is wrong, if anything.
  std::optional<std::string> Take(Option option, std::string_view name,
                                  std::optional<std::string_view> value = {}) {
    switch (option) {
      case Option::kHelp:
      case Option::kVersion:
        if (!first_of_help_or_version_) first_of_help_or_version_ = option;
        break;
      case Option::kYes:
        run_.asks_first = false;
        break;
      case Option::kQuiet:
        run_.quiet = true;
        break;
      case Option::kOutput:
        if (!value || value->empty()) return "option '" + std::string(name) + "' needs a file name";
        if (output_given_) return "option '" + std::string(name) + "' given twice";
        output_given_ = true;
        run_.list_to_standard_output = *value == kStandardOutputName;
        run_.output_file = run_.list_to_standard_output ? std::string() : std::string(*value);
        break;
    }
    return std::nullopt;
  }

  CommandLineAnswer Answer() const {
    if (!first_of_help_or_version_) return run_;
    CommandLineAnswer answer;
    answer.standard_output = *first_of_help_or_version_ == Option::kHelp
                                 ? UsageText()
                                 : "quindralotex " + std::string(kToolVersion) + "\n";
    return answer;
  }

 private:
  CommandLineAnswer run_;
  std::optional<Option> first_of_help_or_version_;
  bool output_given_ = false;
};

// The argument after arguments[at], taken as a value: at moves past it. Nothing at the end.
std::optional<std::string_view> NextValue(std::span<const std::string_view> arguments,
                                          std::size_t& at) {
  if (at + 1 == arguments.size()) return std::nullopt;
  return arguments[++at];
}

// A long option, "--name" or "--name=value"; an output option without "=" takes the next
// argument.
std::optional<std::string> ReadLongOption(std::span<const std::string_view> arguments,
                                          std::size_t& at, OptionsRead& options) {
  const std::string_view argument = arguments[at];
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  for (const KnownOption& known : kKnownOptions) {
    if (known.long_name != name) continue;
    if (known.option != Option::kOutput) {
      if (equals != std::string_view::npos) break;
      return options.Take(known.option, name);
    }
    const std::optional<std::string_view> value =
        equals == std::string_view::npos ? NextValue(arguments, at) : argument.substr(equals + 1);
    return options.Take(known.option, name, value);
  }
  return Unknown(argument);
}

// One or more short options after a single "-": each letter an option, until an "o", whose
// value is the rest of the argument or, when nothing follows it there, the next argument.
std::optional<std::string> ReadShortOptions(std::span<const std::string_view> arguments,
                                            std::size_t& at, OptionsRead& options) {
  const std::string_view argument = arguments[at];
  for (std::size_t i = 1; i < argument.size(); ++i) {
    const KnownOption* found = nullptr;
    for (const KnownOption& known : kKnownOptions) {
      if (known.letter == argument[i]) found = &known;
    }
    const std::string name = {'-', argument[i]};
    if (!found) return Unknown(name);
    if (found->option != Option::kOutput) {
      if (std::optional<std::string> refusal = options.Take(found->option, name)) return refusal;
      continue;
    }
    const std::optional<std::string_view> value =
        i + 1 < argument.size() ? argument.substr(i + 1) : NextValue(arguments, at);
    return options.Take(found->option, name, value);
  }
  return std::nullopt;
}

CommandLineAnswer Refused(std::string_view what) {
  CommandLineAnswer answer;
  answer.exit_code = kExitUsage;
  answer.standard_error = "quindralotex: " + std::string(what) + " (try --help)\n";
  return answer;
}

}  // namespace

CommandLineAnswer ReadCommandLine(std::span<const std::string_view> arguments) {
  OptionsRead options;
  bool options_ended = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    std::optional<std::string> refusal;
    if (options_ended) {
      refusal = "unexpected argument '" + ConsoleSafe(argument) + "'";
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument.starts_with("--")) {
      refusal = ReadLongOption(arguments, at, options);
    } else if (argument.starts_with('-') && argument.size() > 1) {
      refusal = ReadShortOptions(arguments, at, options);
    } else {
      refusal = Unknown(argument);
    }
    if (refusal) return Refused(*refusal);
  }
  return options.Answer();
}
