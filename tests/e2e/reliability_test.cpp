// The real tool under hostile conditions, in private network and mount namespaces: what stands
// where the city list file should be, limits on file size and memory, and fatal signals. After
// every end the terminal must have its modes back and the working directory the earlier file.

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "expected_console.h"
#include "fixture_geo_host.h"
#include "in_private_network.h"
#include "non_regular_file.h"
#include "signal_nature.h"
#include "sweep_environment.h"
#include "terminal_session.h"
#include "test_geo_host.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kEarlierFile = "\"CountryCode\"\r\nleft by an earlier run\r\n";
constexpr std::string_view kDone = "\r\nDone\r\n";
constexpr uid_t kNobody = 65534;

// Names in a directory other than those given; a temporary file left behind shows up here.
std::vector<std::string> OtherNames(const std::string& directory,
                                    const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

class Reliability : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }

  // Starts the tool on a terminal of its own in the scratch directory, with these limits.
  std::unique_ptr<TerminalSession> StartTool(std::vector<std::pair<int, rlim_t>> limits = {}) {
    auto tool = std::make_unique<TerminalSession>(
        SessionOptions{.directory = dir_.path(), .limits = std::move(limits)});
    modes_before_ = tool->ModesAtStart();
    return tool;
  }

  // Starts the tool as a job of a shell with job control, which can stop it and move it to the
  // background and back.
  std::unique_ptr<TerminalSession> StartJob() {
    auto tool = std::make_unique<TerminalSession>(
        SessionOptions{.directory = dir_.path(), .as_a_job = true, .limits = {{RLIMIT_CORE, 0}}});
    modes_before_ = tool->ModesAtStart();
    return tool;
  }

  // Answers the prompt with "y" and waits for the end of the run.
  int RunTool(TerminalSession& tool) {
    EXPECT_TRUE(tool.WaitForText(kBannerAndPrompt, 10s)) << tool.transcript();
    tool.Type("y");
    return tool.WaitForExit(120s);
  }

  bool TerminalModesBack(const TerminalSession& tool) const {
    return SameModes(tool.TerminalModes(), modes_before_);
  }

  ScratchDirectory dir_;
  termios modes_before_{};
};

// The kernel, not the tool, follows a link, so a device, FIFO or socket at its end is seen for
// what it is and never opened for writing; the tool says so before it asks for its key.
TEST_F(Reliability, LinkToADeviceFifoOrSocketIsRefusedAndTheTargetUntouched) {
  // A private /dev: a tmpfs of this test's own mount namespace, so the device node is a twin of
  // /dev/null that nothing else uses.
  const std::string private_dev = dir_.File("dev");
  fs::create_directory(private_dev);
  ASSERT_EQ(mount("tmpfs", private_dev.c_str(), "tmpfs", 0, "mode=0755"), 0)
      << std::strerror(errno);
  const struct {
    SpecialFile::Kind kind;
    std::string target;
    std::string_view reason;
  } cases[] = {
      {SpecialFile::kDevice, private_dev + "/null", "Is a device, not a regular file"},
      {SpecialFile::kFifoWithReader, private_dev + "/fifo", "Is a FIFO, not a regular file"},
      {SpecialFile::kSocket, private_dev + "/socket", "Is a socket, not a regular file"},
  };
  FixtureGeoHost host({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    SpecialFile target(c.kind, c.target);
    if (!target.made() && c.kind == SpecialFile::kDevice && errno == EPERM) {
      std::cout << "device case left out: a user namespace may not make device nodes\n";
      continue;
    }
    ASSERT_TRUE(target.made()) << std::strerror(errno);
    fs::create_symlink(c.target, dir_.File("CLcitylist.csv"));
    auto tool = StartTool();
    const int status = tool->WaitForExit(20s);
    EXPECT_TRUE(ExitedWith(status, 1)) << status;
    EXPECT_EQ(tool->transcript(),
              "  Could not write CLcitylist.csv: " + std::string(c.reason) + "\r\n\r\n");
    EXPECT_TRUE(host.Requests().empty());
    EXPECT_TRUE(target.Untouched());
    EXPECT_TRUE(fs::is_symlink(dir_.File("CLcitylist.csv")));
    EXPECT_EQ(OtherNames(dir_.path(), {"CLcitylist.csv", "dev"}), std::vector<std::string>{});
    EXPECT_TRUE(TerminalModesBack(*tool));
    fs::remove(dir_.File("CLcitylist.csv"));
  }
  umount(private_dev.c_str());
}

// Another user plants the name as a link to a file of root's in a sticky, world-writable
// directory. The kernel refuses to follow such a link when fs.protected_symlinks is on; the
// tool must leave that judgement to it. The setting belongs to the whole machine, not to a
// namespace, so a test may not switch it on; the same-file check that guards the other swaps is
// shown in the unit tests (CityListFile.FileSwappedDuringTheWriteIsNotReplaced).
TEST_F(Reliability, PlantedLinkInAStickyDirectoryIsNotFollowed) {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protected_symlinks = 0;
  setting >> protected_symlinks;
  if (protected_symlinks != 1 || geteuid() != 0) {
    GTEST_SKIP() << "needs root and fs.protected_symlinks = 1 on this machine (a machine-wide "
                    "setting no test may change)";
  }
  ScratchDirectory elsewhere;
  const std::string victim = elsewhere.File("root-owned");
  WriteFile(victim, "precious");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  fs::create_symlink(victim, dir_.File("CLcitylist.csv"));
  if (lchown(dir_.File("CLcitylist.csv").c_str(), kNobody, kNobody) != 0) {
    GTEST_SKIP() << "cannot give the link to another user here: " << std::strerror(errno);
  }

  FixtureGeoHost host({});
  auto tool = StartTool();
  const int status = tool->WaitForExit(20s);
  EXPECT_TRUE(ExitedWith(status, 1)) << status;
  EXPECT_EQ(tool->transcript(), "  Could not write CLcitylist.csv: Permission denied\r\n\r\n");
  EXPECT_TRUE(host.Requests().empty());
  EXPECT_EQ(ReadFile(victim), "precious");
  struct stat after {};
  ASSERT_EQ(stat(victim.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(OtherNames(dir_.path(), {"CLcitylist.csv"}), std::vector<std::string>{});
  EXPECT_EQ(OtherNames(elsewhere.path(), {"root-owned"}), std::vector<std::string>{});
}

// SIGXFSZ would kill the tool half way through its temporary file; ignored, the write fails
// with EFBIG and is reported like any failed write.
TEST_F(Reliability, WriteBeyondTheFileSizeLimitIsReported) {
  WriteFile(dir_.File("CLcitylist.csv"), kEarlierFile);
  FixtureGeoHost host({});
  auto tool = StartTool({{RLIMIT_FSIZE, 16384}});
  const int status = RunTool(*tool);
  EXPECT_TRUE(ExitedWith(status, 1)) << status;
  EXPECT_TRUE(tool->transcript().ends_with(std::string(kDone) + "  Could not write CLcitylist.csv: "
                                                                "File too large\r\n\r\n"))
      << tool->transcript().substr(tool->transcript().size() - 200);
  EXPECT_EQ(ReadFile(dir_.File("CLcitylist.csv")), kEarlierFile);
  EXPECT_EQ(OtherNames(dir_.path(), {"CLcitylist.csv"}), std::vector<std::string>{});
  EXPECT_TRUE(TerminalModesBack(*tool));
}

// A page that does not fit into the memory the tool may use: the allocation fails, and the
// tool ends with its fatal line instead of an abort.
TEST_F(Reliability, OutOfMemoryEndsWithAFatalLineAndTheTerminalBack) {
#ifdef QUINDRALOTEX_SANITIZED_TOOL
  GTEST_SKIP() << "AddressSanitizer needs terabytes of address space and ends the process "
                  "itself when an allocation fails; the plain build runs this test";
#endif
  const std::string page = "HTTP/1.0 200 OK\r\n\r\n" + std::string(std::size_t{64} << 20, 'x');
  TestGeoHost host([&](const std::string&, int) { return HostReply::Answer(page); }, 80);
  WriteFile(dir_.File("CLcitylist.csv"), kEarlierFile);
  auto tool = StartTool({{RLIMIT_AS, rlim_t{48} << 20}});
  const int status = RunTool(*tool);
  EXPECT_TRUE(ExitedWith(status, 1)) << status;
  EXPECT_TRUE(tool->transcript().ends_with(
      "1/246: Andorra...\r\n  Fatal Error: out of memory -- aborting.\r\n\r\n"))
      << tool->transcript();
  EXPECT_TRUE(TerminalModesBack(*tool));
  EXPECT_EQ(ReadFile(dir_.File("CLcitylist.csv")), kEarlierFile);
  EXPECT_EQ(OtherNames(dir_.path(), {"CLcitylist.csv"}), std::vector<std::string>{});
}

// Every signal that ends a process by default and that can be caught, the real-time ones
// included, gives the terminal its modes back and still ends the tool by that signal, so that
// its parent sees the real cause.
TEST_F(Reliability, FatalSignalsGiveTheTerminalBackAndEndTheTool) {
  const std::vector<int> fatal = FatalSignalsToCatch();
  ASSERT_GE(fatal.size(), 20u);
  for (int signal_number : fatal) {
    SCOPED_TRACE(testing::Message() << signal_number << " " << strsignal(signal_number));
    // No core files from the signals whose default action makes one.
    auto tool = StartTool({{RLIMIT_CORE, 0}});
    ASSERT_TRUE(tool->WaitForText(kBannerAndPrompt, 10s)) << tool->transcript();
    EXPECT_FALSE(TerminalModesBack(*tool)) << "raw input is on at the prompt";
    tool->Signal(signal_number);
    const int status = tool->WaitForExit(10s);
    EXPECT_TRUE(EndedBy(status, signal_number)) << status;
    EXPECT_TRUE(TerminalModesBack(*tool));
  }
}

// From the background, setting the terminal's modes would stop the tool (SIGTTOU) instead of
// letting the signal end it.
TEST_F(Reliability, FatalSignalInTheBackgroundGivesTheTerminalBackAndEndsTheTool) {
  for (int signal_number : {SIGTERM, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(signal_number));
    auto tool = StartJob();
    ASSERT_TRUE(tool->WaitForText(kBannerAndPrompt, 10s)) << tool->transcript();
    tool->MoveToBackground();
    tool->Signal(signal_number);
    const int status = tool->WaitForExit(10s);
    EXPECT_TRUE(EndedBy(status, signal_number)) << status;
    EXPECT_TRUE(TerminalModesBack(*tool));
  }
}

// A stop signal stops the tool with the terminal's modes back, as far as it can be caught;
// SIGSTOP cannot, and an interactive shell puts its own modes back then. Continued in the
// background, the tool leaves the terminal to the shell; brought to the foreground, it takes raw
// input again, so that a key answers the prompt at once and unechoed.
TEST_F(Reliability, StoppedToolGivesTheTerminalBackAndTakesItInTheForeground) {
  std::vector<std::pair<int, bool>> stops;  // the signal, and whether it can be caught
  for (const SignalNature& nature : EverySignal()) {
    if (nature.action == DefaultAction::kStops) stops.emplace_back(nature.number, nature.catchable);
  }
  ASSERT_GE(stops.size(), 4u);
  for (const auto& [signal_number, catchable] : stops) {
    SCOPED_TRACE(strsignal(signal_number));
    auto tool = StartJob();
    ASSERT_TRUE(tool->WaitForText(kBannerAndPrompt, 10s)) << tool->transcript();
    tool->Signal(signal_number);
    ASSERT_TRUE(tool->WaitForStop(10s));
    EXPECT_EQ(TerminalModesBack(*tool), catchable);

    tool->MoveToBackground();
    tool->SetTerminalModes(modes_before_);
    tool->Signal(SIGCONT);
    EXPECT_TRUE(tool->WaitForSignalsDelivered(10s));
    EXPECT_TRUE(TerminalModesBack(*tool)) << "continued in the background";

    tool->BringToForeground();
    EXPECT_TRUE(tool->WaitForModesOtherThan(modes_before_, 10s));
    tool->Type("n");
    EXPECT_TRUE(ExitedWith(tool->WaitForExit(10s), 0));
    EXPECT_EQ(tool->transcript(), std::string(kBannerAndPrompt) + std::string(kAborted));
    EXPECT_TRUE(TerminalModesBack(*tool));
  }
}

// Signals that must not end the run: ignored signals are dropped when sent, so a key typed
// afterwards meets a live tool. A request to end that the tool's starter ignores (as nohup does
// with SIGHUP) stays ignored, and so do the signals whose default action is to do nothing.
TEST_F(Reliability, FileSizeInterruptPipeAndInheritedIgnoredSignalsAreIgnored) {
  std::vector<int> ignored = {SIGXFSZ, SIGINT, SIGQUIT, SIGPIPE, SIGHUP};
  for (const SignalNature& nature : EverySignal()) {
    if (nature.action == DefaultAction::kNothing) ignored.push_back(nature.number);
  }
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &previous);
  auto tool = StartTool();
  sigaction(SIGHUP, &previous, nullptr);
  ASSERT_TRUE(tool->WaitForText(kBannerAndPrompt, 10s)) << tool->transcript();
  for (int signal_number : ignored) tool->Signal(signal_number);
  EXPECT_TRUE(tool->WaitForSignalsDelivered(10s));
  tool->Type("n");
  EXPECT_TRUE(ExitedWith(tool->WaitForExit(10s), 0));
  EXPECT_TRUE(tool->transcript().ends_with(kAborted));
  EXPECT_TRUE(TerminalModesBack(*tool));
}

}  // namespace
