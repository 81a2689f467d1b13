#pragma once

#include <span>
#include <string>
#include <string_view>

/// Exit code of a command line the tool does not understand (the usage error of sysexits.h).
inline constexpr int kExitUsage = 64;

/// The line on standard error when the run would have to ask for its key and there is no
/// terminal (or console) to ask on; the tool then ends with exit code 1 before writing anything
/// else.
inline constexpr std::string_view kNoTerminalLine =
    "quindralotex: no terminal to ask for confirmation (use --yes to run without asking)\n";

/// What the command line asks for, decided before anything else happens.
struct CommandLineAnswer {
  /// True for the run itself; the texts are then empty and the exit code 0.
  bool runs = false;
  /// For the run: false with --yes, when the run starts without reading a key.
  bool asks_first = true;
  /// For the run: true with --quiet, when the run shows no progress and reports its failures and
  /// partial results on standard error.
  bool quiet = false;
  /// For the run: true with "--output -", when the city list goes to standard output and the
  /// console's text to standard error.
  bool list_to_standard_output = false;
  /// For the run: the city list file as given with --output, or CLcitylist.csv (in the current
  /// directory) without it; empty when the list goes to standard output.
  std::string output_file;
  /// Otherwise the tool writes these texts and ends with this code. Line ends are "\n", for
  /// the platform's text output to turn into its own.
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

/// Reads the arguments that follow the program's name, in any order, as getopt_long reads them
/// but without reordering. "--yes" or "-y": no key is asked for. "--quiet" or "-q": quiet.
/// "--output FILE", "--output=FILE", "-o FILE" or "-oFILE": the city list goes to FILE, to
/// standard output when FILE is "-" (a file of that name is "./-"); the value is taken as it
/// stands, even when it starts with "-". "--help" or "-h": the usage text, exit 0. "--version" or
/// "-V": "quindralotex " and the version, exit 0. Without either of these the run, with the
/// options given. Short options combine in one argument ("-yq", "-yo FILE", "-qyoFILE"): the
/// letters after an "o" are its value. "--" ends the options.
///
/// Refused with one line on standard error ("quindralotex: ", what is wrong, " (try --help)";
/// control characters of the argument shown as "?") and exit code 64, whatever stands before or
/// after it: an option the tool does not know ("unknown option '-x'", the letter alone for a
/// short one), an argument that is no option ("unknown option 'ARG'"; after "--",
/// "unexpected argument 'ARG'"), an output option without a file name (or with an empty one), and
/// an output option given a second time. Among arguments that are all understood, the first of
/// "--help" and "--version" decides. Touches nothing outside itself.
CommandLineAnswer ReadCommandLine(std::span<const std::string_view> arguments);
