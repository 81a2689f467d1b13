#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kVersionLine = "quindralotex " QUINDRALOTEX_VERSION "\n";

std::string Refusal(std::string_view shown) {
  return "quindralotex: unknown option '" + std::string(shown) + "' (try --help)\n";
}

TEST(ReadCommandLine, AnswersEachArgumentListAsItsRowSays) {
  enum class Shows { kNothing, kUsage, kVersion, kRefusal };
  struct Row {
    std::vector<std::string_view> arguments;
    Shows shows;
    int exit_code;
    std::string_view refused = {};
  } rows[] = {
      {{"--help"}, Shows::kUsage, 0},
      {{"-h"}, Shows::kUsage, 0},
      {{"--version"}, Shows::kVersion, 0},
      {{"-V"}, Shows::kVersion, 0},
      // Near misses are refused, not guessed at.
      {{"--Help"}, Shows::kRefusal, 64, "--Help"},
      {{"-v"}, Shows::kRefusal, 64, "-v"},
      {{"--vers"}, Shows::kRefusal, 64, "--vers"},
      {{"-hV"}, Shows::kRefusal, 64, "-hV"},
      {{"--help=x"}, Shows::kRefusal, 64, "--help=x"},
      {{"/?"}, Shows::kRefusal, 64, "/?"},
      {{"--"}, Shows::kRefusal, 64, "--"},
      {{""}, Shows::kRefusal, 64, ""},
      {{"CLcitylist.csv"}, Shows::kRefusal, 64, "CLcitylist.csv"},
      // Two arguments: the first unknown one is refused wherever it stands; known ones alone
      // are answered by the first.
      {{"--help", "extra"}, Shows::kRefusal, 64, "extra"},
      {{"one", "two"}, Shows::kRefusal, 64, "one"},
      {{"-V", "--help"}, Shows::kVersion, 0},
      {{"--help", "--version"}, Shows::kUsage, 0},
      // The line stays one line, and the terminal's own.
      {{"a\nb\x1b[2J"}, Shows::kRefusal, 64, "a?b?[2J"},
  };
  for (const Row& row : rows) {
    std::string label;
    for (std::string_view argument : row.arguments) label += "[" + std::string(argument) + "]";
    SCOPED_TRACE(label);
    const CommandLineAnswer answer = ReadCommandLine(row.arguments);
    EXPECT_FALSE(answer.runs);
    EXPECT_EQ(answer.exit_code, row.exit_code);
    switch (row.shows) {
      case Shows::kUsage:
        EXPECT_TRUE(
            answer.standard_output.starts_with("Usage: quindralotex [--help | --version]\n"))
            << answer.standard_output;
        EXPECT_EQ(answer.standard_error, "");
        break;
      case Shows::kVersion:
        EXPECT_EQ(answer.standard_output, kVersionLine);
        EXPECT_EQ(answer.standard_error, "");
        break;
      case Shows::kRefusal:
        EXPECT_EQ(answer.standard_output, "");
        EXPECT_EQ(answer.standard_error, Refusal(row.refused));
        break;
      case Shows::kNothing:
        break;
    }
  }
}

TEST(ReadCommandLine, NoArgumentIsTheRun) {
  const CommandLineAnswer answer = ReadCommandLine({});
  EXPECT_TRUE(answer.runs);
  EXPECT_EQ(answer.standard_output, "");
  EXPECT_EQ(answer.standard_error, "");
}

// The usage names what a user needs to act on it: the file, every exit code and the manual.
TEST(ReadCommandLine, UsageNamesTheFileTheExitCodesAndTheManual) {
  const std::vector<std::string_view> help = {"--help"};
  const std::string usage = ReadCommandLine(help).standard_output;
  for (std::string_view needed : {"CLcitylist.csv", "\n  0 ", "\n  1 ", "\n  2 ", "\n  64 ",
                                  "man quindralotex", "quindralotex.txt", "--version"}) {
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
