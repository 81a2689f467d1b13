// The real tool's arguments, on a terminal of its own, and the end of a run on Windows when the
// console window is the tool's alone. Answers to arguments are checked without typing a key:
// one that waited for a key would not end.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_console.h"
#include "terminal_session.h"

namespace {

using namespace std::chrono_literals;

// Text lines as the platform writes them through its text streams.
std::string Lines(std::string_view text) {
  if (!ToolRunsUnderWine()) return std::string(text);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

bool IsEmptyDirectory(const std::string& path) {
  return std::filesystem::is_empty(path);
}

std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CommandLine, EachArgumentListIsAnsweredAndNothingElseHappens) {
  enum class Shows { kUsage, kVersion, kRefusal };
  struct Row {
    std::vector<std::string> arguments;
    Shows shows;
    int exit_code;
    std::string refusal = {};
  } rows[] = {
      {{"--help"}, Shows::kUsage, 0},
      {{"-h"}, Shows::kUsage, 0},
      {{"--version"}, Shows::kVersion, 0},
      {{"-V"}, Shows::kVersion, 0},
      {{"--yes", "-o", "list.csv", "--help"}, Shows::kUsage, 0},
      {{"--verbose"}, Shows::kRefusal, 64, "unknown option '--verbose'"},
      {{"y"}, Shows::kRefusal, 64, "unknown option 'y'"},
      {{"--help", "extra"}, Shows::kRefusal, 64, "unknown option 'extra'"},
      {{"one", "two"}, Shows::kRefusal, 64, "unknown option 'one'"},
      {{"-V", "--help"}, Shows::kVersion, 0},
      {{"--yes", "-o"}, Shows::kRefusal, 64, "option '-o' needs a file name"},
      {{"--output=a.csv", "-y", "--output", "b.csv"},
       Shows::kRefusal,
       64,
       "option '--output' given twice"},
      // Short options combined, and "--".
      {{"-yqo", "list.csv", "-h"}, Shows::kUsage, 0},
      {{"-qyolist.csv", "--", "--version"}, Shows::kRefusal, 64, "unexpected argument '--version'"},
      {{"-yqx"}, Shows::kRefusal, 64, "unknown option '-x'"},
      {{"--quiet", "-Vq"}, Shows::kVersion, 0},
  };
  for (const Row& row : rows) {
    std::string label;
    for (const std::string& argument : row.arguments) label += "[" + argument + "]";
    SCOPED_TRACE(label);
    ScratchDirectory work;
    ScratchDirectory streams;
    TerminalSession tool({.directory = work.path(),
                          .stdout_file = streams.File("out"),
                          .stderr_file = streams.File("err"),
                          .arguments = row.arguments});
    EXPECT_TRUE(ExitedWith(tool.WaitForExit(20s), row.exit_code));
    const std::string out = ReadFile(streams.File("out"));
    const std::string err = ReadFile(streams.File("err"));
    switch (row.shows) {
      case Shows::kUsage:
        EXPECT_TRUE(
            out.starts_with(Lines("Usage: quindralotex [--yes] [--quiet] [--output FILE]\n"
                                  "       quindralotex --help | --version\n\n")))
            << out;
        EXPECT_TRUE(out.ends_with(Lines(")\n"))) << out;
        EXPECT_EQ(err, "");
        break;
      case Shows::kVersion:
        EXPECT_EQ(out, Lines("quindralotex " QUINDRALOTEX_VERSION "\n"));
        EXPECT_EQ(err, "");
        break;
      case Shows::kRefusal:
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, Lines("quindralotex: " + row.refusal + " (try --help)\n"));
        break;
    }
    // No city list, no temporary file, nothing at all in the working directory.
    EXPECT_TRUE(IsEmptyDirectory(work.path()));
    // Nor anything on the terminal: the console was never set up.
    if (!ToolRunsUnderWine()) {
      EXPECT_EQ(tool.transcript(), "");
    }
  }
}

// Output that no one reads any more (a pipe whose reader has gone, as with `| head -0`) makes
// the answer a failure, told by the exit code, never by a signal; a refusal keeps its own code.
TEST(CommandLine, AnswerToAClosedPipeEndsWithAnExitCode) {
  struct Row {
    const char* label;
    std::vector<std::string> arguments;
    bool stdout_closed;
    bool stderr_closed;
    int exit_code;
  } rows[] = {
      {"--help into a closed pipe", {"--help"}, true, false, 1},
      {"--version into a closed pipe", {"--version"}, true, false, 1},
      {"a refusal into a closed pipe", {"--verbose"}, false, true, 64},
      {"a refusal, both closed", {"--verbose"}, true, true, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ScratchDirectory work;
    ScratchDirectory streams;
    TerminalSession tool({.directory = work.path(),
                          .stdout_file = row.stdout_closed ? "" : streams.File("out"),
                          .stderr_file = row.stderr_closed ? "" : streams.File("err"),
                          .stdout_to_closed_pipe = row.stdout_closed,
                          .stderr_to_closed_pipe = row.stderr_closed,
                          .arguments = row.arguments});
    const int status = tool.WaitForExit(20s);
    EXPECT_TRUE(ExitedWith(status, row.exit_code)) << status;
    EXPECT_TRUE(IsEmptyDirectory(work.path()));
  }
}

// Started where no key can be asked for (a new session without a controlling terminal, as cron
// starts jobs; under Wine, a process without a console), the run says so on standard error and
// fails before it shows or fetches anything.
TEST(CommandLine, WithoutATerminalTheRunIsRefusedUnlessToldYes) {
  constexpr std::string_view kEarlierFile = "\"CountryCode\"\r\nleft by an earlier run\r\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"-o", "list.csv"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    ScratchDirectory dir;
    WriteFile(dir.File("CLcitylist.csv"), kEarlierFile);
    WriteFile(dir.File("list.csv"), kEarlierFile);
    const std::vector<std::string> before = DirectoryNames(dir.path());
    TerminalSession tool({.directory = dir.path(),
                          .stdout_file = dir.File("out.txt"),
                          .with_terminal = false,
                          .stderr_file = dir.File("err.txt"),
                          .arguments = arguments});
    EXPECT_TRUE(ExitedWith(tool.WaitForExit(20s), 1));
    EXPECT_EQ(ReadFile(dir.File("out.txt")), "");
    EXPECT_EQ(ReadFile(dir.File("err.txt")),
              Lines("quindralotex: no terminal to ask for confirmation (use --yes to run "
                    "without asking)\n"));
    EXPECT_EQ(ReadFile(dir.File("CLcitylist.csv")), kEarlierFile);
    EXPECT_EQ(ReadFile(dir.File("list.csv")), kEarlierFile);
    std::vector<std::string> after = DirectoryNames(dir.path());
    std::erase(after, "out.txt");
    std::erase(after, "err.txt");
    EXPECT_EQ(after, before);
  }
}

TEST(CommandLine, WithoutArgumentsTheRunAsksForItsKey) {
  ScratchDirectory dir;
  TerminalSession tool({.directory = dir.path(), .stdout_file = dir.File("out.txt")});
  ASSERT_TRUE(WaitForFile(dir.File("out.txt"), kBannerAndPrompt, 10s));
  tool.Type("n");
  EXPECT_TRUE(ExitedWith(tool.WaitForExit(10s), 0));
  EXPECT_EQ(ReadFile(dir.File("out.txt")), std::string(kBannerAndPrompt) + std::string(kAborted));
}

constexpr std::string_view kHold = "Press any key to close this window.";
constexpr const char* kOnlyWindows =
    "a console window that closes with the tool is a Windows thing; a terminal outlives the tool";

// Under Wine a program started on a terminal has a console of its own, as one started from
// Explorer has on Windows. The console draws on the terminal with sequences of its own, so only
// the words are looked for there.
TEST(ConsoleWindow, OfItsOwnWaitsForAKeyAfterTheLastLine) {
  if (!ToolRunsUnderWine()) GTEST_SKIP() << kOnlyWindows;
  ScratchDirectory dir;
  TerminalSession tool({.directory = dir.path()});
  ASSERT_TRUE(tool.WaitForText("Continue? [y/N]", 20s)) << tool.transcript();
  tool.Type("n");
  ASSERT_TRUE(tool.WaitForText(kHold, 10s)) << tool.transcript();
  EXPECT_NE(tool.transcript().find("ABORTING."), std::string::npos);
  EXPECT_LT(tool.transcript().find("ABORTING."), tool.transcript().find(kHold));
  EXPECT_TRUE(tool.Running());
  tool.Type("x");
  EXPECT_TRUE(ExitedWith(tool.WaitForExit(10s), 0));
}

// With --yes nobody is there to press a key (a scheduled task gets a console of its own, often
// hidden): the tool ends with its last line. A place it cannot write ends the run before any
// request, so no host is needed.
TEST(ConsoleWindow, OfItsOwnWithYesEndsWithTheLastLine) {
  if (!ToolRunsUnderWine()) GTEST_SKIP() << kOnlyWindows;
  ScratchDirectory dir;
  TerminalSession tool({.directory = dir.path(), .arguments = {"--yes", "-o", "missing/list.csv"}});
  EXPECT_TRUE(ExitedWith(tool.WaitForExit(20s), 1)) << tool.transcript();
  EXPECT_NE(tool.transcript().find("Could not write"), std::string::npos) << tool.transcript();
  EXPECT_EQ(tool.transcript().find(kHold), std::string::npos) << tool.transcript();
}

// Started from cmd.exe the console is the shell's too and stays open: the tool ends at once.
// Redirected output or input ends at once as well; the prompt tests show that under Wine, since
// they end with the tool's last line and no key after it.
TEST(ConsoleWindow, SharedWithAShellEndsWithTheLastLine) {
  if (!ToolRunsUnderWine()) GTEST_SKIP() << kOnlyWindows;
  ScratchDirectory dir;
  TerminalSession tool({.directory = dir.path(), .from_command_prompt = true});
  ASSERT_TRUE(tool.WaitForText("Continue? [y/N]", 20s)) << tool.transcript();
  tool.Type("n");
  EXPECT_TRUE(ExitedWith(tool.WaitForExit(10s), 0));
  EXPECT_NE(tool.transcript().find("ABORTING."), std::string::npos) << tool.transcript();
  EXPECT_EQ(tool.transcript().find(kHold), std::string::npos) << tool.transcript();
}

}  // namespace
