// The real tool at its prompt, on a pseudo-terminal: what it shows, which keys it takes, and
// that it leaves the terminal as it found it. The tests run in a private network, where the
// sweep that "y" starts finds no geo host and reaches no real one.

#include <signal.h>

#include <gtest/gtest.h>

#include "expected_console.h"
#include "in_private_network.h"
#include "terminal_session.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEarlierFile = "\"CountryCode\"\r\nleft by an earlier run\r\n";

// Under Wine the terminal shows Wine's rendering of the console (cursor show and hide sequences,
// its own line ends), not the tool's bytes: there standard output goes to a file, which is
// compared instead.
SessionOptions AtPrompt(const ScratchDirectory& dir) {
  return {.directory = dir.path(),
          .stdout_file = ToolRunsUnderWine() ? dir.File("out.txt") : std::string()};
}

bool WaitForOutput(TerminalSession& tool, const ScratchDirectory& dir, std::string_view text) {
  if (!ToolRunsUnderWine()) return tool.WaitForText(text, 10s);
  return WaitForFile(dir.File("out.txt"), text, 10s);
}

std::string Output(const TerminalSession& tool, const ScratchDirectory& dir) {
  return ToolRunsUnderWine() ? ReadFile(dir.File("out.txt")) : tool.transcript();
}

constexpr const char* kNoSignalsUnderWine =
    "POSIX signals and the terminal's unread input; under Wine, Wine's console takes the input "
    "and the signals, and their Windows counterpart, the console's close event, cannot be raised";

TEST(Prompt, KeysOtherThanYAbort) {
  struct KeyCase {
    const char* label;
    std::string_view keys;
  } cases[] = {
      {"n", "n"},       {"N", "N"},         {"Enter", "\r"},
      {"Esc", "\x1b"},  {"Ctrl+C", "\x03"}, {"up arrow", "\x1b[A"},
      {"F1", "\x1bOP"}, {"Alt+Y", "\x1by"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.label);
    if (ToolRunsUnderWine() && c.keys == "\x03") {
      // Wine leaves the terminal's interrupt key on and turns it into a console control event,
      // which the tool swallows; on Windows, with console input mode 0, Ctrl+C is the key 3.
      continue;
    }
    ScratchDirectory dir;
    WriteFile(dir.File("CLcitylist.csv"), kEarlierFile);
    TerminalSession tool(AtPrompt(dir));
    const termios before = tool.ModesAtStart();
    ASSERT_TRUE(WaitForOutput(tool, dir, kBannerAndPrompt)) << Output(tool, dir);
    tool.Type(c.keys);
    int status = tool.WaitForExit(10s);
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_EQ(Output(tool, dir), std::string(kBannerAndPrompt) + std::string(kAborted));
    EXPECT_EQ(ReadFile(dir.File("CLcitylist.csv")), kEarlierFile);
    EXPECT_TRUE(SameModes(tool.TerminalModes(), before));
  }
}

TEST(Prompt, YStartsTheSweepAndTerminationRestoresTheTerminal) {
  if (ToolRunsUnderWine()) GTEST_SKIP() << kNoSignalsUnderWine;
  REQUIRE_PRIVATE_NETWORK();
  for (std::string_view key : {"y", "Y"}) {
    SCOPED_TRACE(key);
    ScratchDirectory dir;
    TerminalSession tool({.directory = dir.path()});
    const termios before = tool.ModesAtStart();
    ASSERT_TRUE(tool.WaitForText(kBannerAndPrompt, 5s));
    EXPECT_FALSE(SameModes(tool.TerminalModes(), before)) << "raw input is on at the prompt";
    tool.Type(key);
    ASSERT_TRUE(tool.WaitForText("1/246: Andorra...", 5s)) << tool.transcript();

    // Interrupt keys do nothing during the sweep, typed or sent: typed, they stay plain bytes
    // in the terminal's input; sent, they are delivered and the tool goes on.
    tool.Type("\x03\x1c");
    EXPECT_TRUE(tool.WaitForUnreadInput(2, 5s));
    tool.Signal(SIGINT);
    tool.Signal(SIGQUIT);
    EXPECT_TRUE(tool.WaitForSignalsDelivered(5s));
    EXPECT_TRUE(tool.Running());

    tool.Signal(SIGTERM);
    int status = tool.WaitForExit(5s);
    EXPECT_TRUE(EndedBy(status, SIGTERM)) << status;
    EXPECT_TRUE(SameModes(tool.TerminalModes(), before));
    EXPECT_FALSE(FileExists(dir.File("CLcitylist.csv")));
  }
}

// With no geo host in the private network every attempt fails, and each failure adds a point
// and a pause: a point after the keys shows that the run went on. Under Wine the interrupt key
// reaches the tool as a console control event, which the tool's handler swallows.
TEST(Prompt, InterruptKeysDuringTheSweepChangeNothing) {
  REQUIRE_PRIVATE_NETWORK();
  ScratchDirectory dir;
  TerminalSession tool({.directory = dir.path(), .stdout_file = dir.File("out.txt")});
  ASSERT_TRUE(WaitForFile(dir.File("out.txt"), kBannerAndPrompt, 10s));
  tool.Type("y");
  // The first attempt fails at once and its point follows it; the file then stays as it is for
  // the whole pause, long enough for a test on a busy machine to see it.
  const std::string sweeping = std::string(kBannerAndPrompt) + "1/246: Andorra....";
  ASSERT_TRUE(WaitForFile(dir.File("out.txt"), sweeping, 10s)) << ReadFile(dir.File("out.txt"));
  // Under Wine Ctrl+Backslash is the terminal's quit signal, which ends Wine itself; on Windows it
  // is an ordinary key that nobody reads during the sweep.
  tool.Type(ToolRunsUnderWine() ? "\x03" : "\x03\x1c");
  // The next point comes when the pause that the keys fell into ends.
  EXPECT_TRUE(WaitForFile(dir.File("out.txt"), sweeping + ".", 10s))
      << ReadFile(dir.File("out.txt"));
  EXPECT_TRUE(tool.Running());
}

TEST(Prompt, HangupRestoresTheTerminal) {
  if (ToolRunsUnderWine()) GTEST_SKIP() << kNoSignalsUnderWine;
  ScratchDirectory dir;
  TerminalSession tool({.directory = dir.path()});
  const termios before = tool.ModesAtStart();
  ASSERT_TRUE(tool.WaitForText(kBannerAndPrompt, 5s));
  tool.Signal(SIGHUP);
  int status = tool.WaitForExit(5s);
  EXPECT_TRUE(EndedBy(status, SIGHUP)) << status;
  EXPECT_TRUE(SameModes(tool.TerminalModes(), before));
}

TEST(Prompt, KeyTypedBeforeThePromptAnswersIt) {
  ScratchDirectory dir;
  TerminalSession tool(AtPrompt(dir));
  tool.Type("n");
  EXPECT_TRUE(ExitedWith(tool.WaitForExit(10s), 0));
  EXPECT_TRUE(Output(tool, dir).ends_with(std::string(kBannerAndPrompt) + std::string(kAborted)))
      << Output(tool, dir);
}

TEST(Prompt, RedirectedOutputHoldsExactlyTheTextAndKeysStillComeFromTheTerminal) {
  ScratchDirectory dir;
  TerminalSession tool({.directory = dir.path(), .stdout_file = dir.File("out.txt")});
  // The prompt in the file means the terminal is in raw input, so the key is not echoed.
  ASSERT_TRUE(WaitForFile(dir.File("out.txt"), kBannerAndPrompt, 10s));
  tool.Type("x");
  EXPECT_TRUE(ExitedWith(tool.WaitForExit(10s), 0));
  EXPECT_EQ(ReadFile(dir.File("out.txt")), std::string(kBannerAndPrompt) + std::string(kAborted));
  // Wine's console draws on the terminal on its own account.
  if (!ToolRunsUnderWine()) {
    EXPECT_EQ(tool.transcript(), "");
  }
}

}  // namespace
