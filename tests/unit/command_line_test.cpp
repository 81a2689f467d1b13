#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kVersionLine = "quindralotex " QUINDRALOTEX_VERSION "\n";

std::string Unknown(std::string_view shown) {
  return "quindralotex: unknown option '" + std::string(shown) + "' (try --help)\n";
}

std::string NeedsAFile(std::string_view option) {
  return "quindralotex: option '" + std::string(option) + "' needs a file name (try --help)\n";
}

std::string GivenTwice(std::string_view option) {
  return "quindralotex: option '" + std::string(option) + "' given twice (try --help)\n";
}

std::string Unexpected(std::string_view shown) {
  return "quindralotex: unexpected argument '" + std::string(shown) + "' (try --help)\n";
}

constexpr std::string_view kUsageStart =
    "Usage: quindralotex [--yes] [--quiet] [--output FILE]\n"
    "       quindralotex --help | --version\n";

TEST(ReadCommandLine, AnswersEachArgumentListAsItsRowSays) {
  enum class Shows { kRun, kUsage, kVersion, kRefusal };
  struct Row {
    std::vector<std::string_view> arguments;
    Shows shows;
    int exit_code = 0;
    std::string refusal = {};
    bool asks_first = true;  // for a run
    std::string output_file = "CLcitylist.csv";
    bool quiet = false;
    bool list_to_standard_output = false;
  } rows[] = {
      {{}, Shows::kRun},
      {{"--help"}, Shows::kUsage},
      {{"-h"}, Shows::kUsage},
      {{"--version"}, Shows::kVersion},
      {{"-V"}, Shows::kVersion},
      {{"--yes"}, Shows::kRun, 0, "", false},
      {{"-y"}, Shows::kRun, 0, "", false},
      {{"-y", "--yes"}, Shows::kRun, 0, "", false},
      {{"--output", "a.csv"}, Shows::kRun, 0, "", true, "a.csv"},
      {{"-o", "../lists/a b.csv"}, Shows::kRun, 0, "", true, "../lists/a b.csv"},
      {{"--output=/tmp/a.csv"}, Shows::kRun, 0, "", true, "/tmp/a.csv"},
      {{"-oa.csv"}, Shows::kRun, 0, "", true, "a.csv"},
      // The value is taken as it stands, as getopt takes it.
      {{"-o", "--yes"}, Shows::kRun, 0, "", true, "--yes"},
      {{"--output=-o"}, Shows::kRun, 0, "", true, "-o"},
      // Options in any order.
      {{"-o", "a.csv", "-y"}, Shows::kRun, 0, "", false, "a.csv"},
      {{"--yes", "--output=a.csv"}, Shows::kRun, 0, "", false, "a.csv"},
      // Quiet.
      {{"--quiet"}, Shows::kRun, 0, "", true, "CLcitylist.csv", true},
      {{"-q", "-y", "-q"}, Shows::kRun, 0, "", false, "CLcitylist.csv", true},
      // The list to standard output; a file named "-" is "./-".
      {{"-o", "-"}, Shows::kRun, 0, "", true, "", false, true},
      {{"--output=-"}, Shows::kRun, 0, "", true, "", false, true},
      {{"-yqo-"}, Shows::kRun, 0, "", false, "", true, true},
      {{"-o", "./-"}, Shows::kRun, 0, "", true, "./-"},
      {{"-o", "-", "-o", "-"}, Shows::kRefusal, 64, GivenTwice("-o")},
      // Short options combine; the letters after "o" are its value.
      {{"-yq"}, Shows::kRun, 0, "", false, "CLcitylist.csv", true},
      {{"-yo", "a.csv"}, Shows::kRun, 0, "", false, "a.csv"},
      {{"-qyoa.csv"}, Shows::kRun, 0, "", false, "a.csv", true},
      {{"-oyq"}, Shows::kRun, 0, "", true, "yq"},
      {{"-yo", "-q"}, Shows::kRun, 0, "", false, "-q"},
      {{"-hV"}, Shows::kUsage},
      {{"-Vy"}, Shows::kVersion},
      {{"-yo"}, Shows::kRefusal, 64, NeedsAFile("-o")},
      {{"-yo", ""}, Shows::kRefusal, 64, NeedsAFile("-o")},
      {{"-yx"}, Shows::kRefusal, 64, Unknown("-x")},
      {{"-qyv", "--help"}, Shows::kRefusal, 64, Unknown("-v")},
      {{"-yes"}, Shows::kRefusal, 64, Unknown("-e")},
      {{"-y\x1b"}, Shows::kRefusal, 64, Unknown("-?")},
      // "--" ends the options; the tool takes no other arguments.
      {{"--"}, Shows::kRun},
      {{"-y", "--"}, Shows::kRun, 0, "", false},
      {{"--", "-y"}, Shows::kRefusal, 64, Unexpected("-y")},
      {{"-q", "--", "--"}, Shows::kRefusal, 64, Unexpected("--")},
      {{"--help", "--", "x\ny"}, Shows::kRefusal, 64, Unexpected("x?y")},
      {{"-o", "--", "-y"}, Shows::kRun, 0, "", false, "--"},
      {{"-y", "--help"}, Shows::kUsage},
      {{"-o", "a.csv", "-V"}, Shows::kVersion},
      // An output option without its file, or a second one.
      {{"-o"}, Shows::kRefusal, 64, NeedsAFile("-o")},
      {{"-y", "--output"}, Shows::kRefusal, 64, NeedsAFile("--output")},
      {{"--output="}, Shows::kRefusal, 64, NeedsAFile("--output")},
      {{"-o", ""}, Shows::kRefusal, 64, NeedsAFile("-o")},
      {{"-o", "a.csv", "--output=b.csv"}, Shows::kRefusal, 64, GivenTwice("--output")},
      {{"-o", "a.csv", "-o", "a.csv"}, Shows::kRefusal, 64, GivenTwice("-o")},
      {{"--help", "-o"}, Shows::kRefusal, 64, NeedsAFile("-o")},
      // Near misses are refused, not guessed at.
      {{"--Help"}, Shows::kRefusal, 64, Unknown("--Help")},
      {{"-v"}, Shows::kRefusal, 64, Unknown("-v")},
      {{"--vers"}, Shows::kRefusal, 64, Unknown("--vers")},
      {{"--yes=1"}, Shows::kRefusal, 64, Unknown("--yes=1")},
      {{"--quiet=no"}, Shows::kRefusal, 64, Unknown("--quiet=no")},
      {{"--q"}, Shows::kRefusal, 64, Unknown("--q")},
      {{"--out", "a.csv"}, Shows::kRefusal, 64, Unknown("--out")},
      {{"--help=x"}, Shows::kRefusal, 64, Unknown("--help=x")},
      {{"/?"}, Shows::kRefusal, 64, Unknown("/?")},
      {{""}, Shows::kRefusal, 64, Unknown("")},
      {{"-"}, Shows::kRefusal, 64, Unknown("-")},
      {{"CLcitylist.csv"}, Shows::kRefusal, 64, Unknown("CLcitylist.csv")},
      // The first argument in error is refused wherever it stands; understood ones alone are
      // answered by the first of help and version.
      {{"--help", "extra"}, Shows::kRefusal, 64, Unknown("extra")},
      {{"one", "two"}, Shows::kRefusal, 64, Unknown("one")},
      {{"-y", "y"}, Shows::kRefusal, 64, Unknown("y")},
      {{"-V", "--help"}, Shows::kVersion},
      {{"--help", "--version"}, Shows::kUsage},
      // The line stays one line, and the terminal's own.
      {{"a\nb\x1b[2J"}, Shows::kRefusal, 64, Unknown("a?b?[2J")},
  };
  for (const Row& row : rows) {
    std::string label;
    for (std::string_view argument : row.arguments) label += "[" + std::string(argument) + "]";
    SCOPED_TRACE(label);
    const CommandLineAnswer answer = ReadCommandLine(row.arguments);
    EXPECT_EQ(answer.runs, row.shows == Shows::kRun);
    EXPECT_EQ(answer.exit_code, row.exit_code);
    switch (row.shows) {
      case Shows::kRun:
        EXPECT_EQ(answer.asks_first, row.asks_first);
        EXPECT_EQ(answer.output_file, row.output_file);
        EXPECT_EQ(answer.quiet, row.quiet);
        EXPECT_EQ(answer.list_to_standard_output, row.list_to_standard_output);
        EXPECT_EQ(answer.standard_output, "");
        EXPECT_EQ(answer.standard_error, "");
        break;
      case Shows::kUsage:
        EXPECT_TRUE(answer.standard_output.starts_with(kUsageStart)) << answer.standard_output;
        EXPECT_EQ(answer.standard_error, "");
        break;
      case Shows::kVersion:
        EXPECT_EQ(answer.standard_output, kVersionLine);
        EXPECT_EQ(answer.standard_error, "");
        break;
      case Shows::kRefusal:
        EXPECT_EQ(answer.standard_output, "");
        EXPECT_EQ(answer.standard_error, row.refusal);
        break;
    }
  }
}

// The usage names what a user needs to act on it: the file, every exit code and the manual.
TEST(ReadCommandLine, UsageNamesTheFileTheExitCodesAndTheManual) {
  const std::vector<std::string_view> help = {"--help"};
  const std::string usage = ReadCommandLine(help).standard_output;
  for (std::string_view needed : {"CLcitylist.csv",
                                  "\n  0 ",
                                  "\n  1 ",
                                  "\n  2 ",
                                  "\n  64 ",
                                  "man quindralotex",
                                  "quindralotex.txt",
                                  "--version",
                                  "--yes",
                                  "--quiet",
                                  "--output FILE",
                                  "-o -",
                                  "standard output",
                                  "standard error",
                                  "-yq",
                                  " -- ",
                                  "403",
                                  "120 s",
                                  "Last attempt:",
                                  "no terminal"}) {
    EXPECT_NE(usage.find(needed), std::string::npos) << needed;
  }
  // Lines fit a terminal of 80 columns and end in "\n" alone.
  std::size_t start = 0;
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
  }
  EXPECT_EQ(start, usage.size()) << "the text ends with a line end";
  EXPECT_EQ(usage.find('\r'), std::string::npos);
}

}  // namespace
