#pragma once

#include <span>
#include <string>
#include <string_view>

/// Exit code of a command line the tool does not understand (the usage error of sysexits.h).
inline constexpr int kExitUsage = 64;

/// What the command line asks for, decided before anything else happens.
struct CommandLineAnswer {
  /// True for the run itself (no argument); the other fields are then empty and 0.
  bool runs = false;
  /// Otherwise the tool writes these texts and ends with this code. Line ends are "\n", for
  /// the platform's text output to turn into its own.
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

/// Reads the arguments that follow the program's name. None: the run. "--help" or "-h": the
/// usage text, exit 0. "--version" or "-V": "quindralotex " and the version, exit 0. The first
/// argument that is none of these is refused with one line on standard error (its control
/// characters shown as "?") and exit code 64, whatever stands before or after it; among known
/// arguments only, the first decides. Touches nothing outside itself.
CommandLineAnswer ReadCommandLine(std::span<const std::string_view> arguments);
