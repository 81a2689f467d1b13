// Whole runs of the real tool that reach the host another way than over IPv4 straight to it: a
// host with an IPv6 address alone, a host whose first address is dead, and runs through an HTTP
// proxy, the scripted test proxy and Debian's tinyproxy, all inside the private network. Each
// run is held against the same host's plain run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expected_console.h"
#include "fixture_geo_host.h"
#include "in_private_network.h"
#include "private_network.h"
#include "sweep_environment.h"
#include "terminal_session.h"
#include "test_proxy.h"
#include "tls_test_geo_host.h"
#include "trusted_test_ca.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ToolRun {
  int status = -1;
  std::string console;  // standard output, byte for byte
  std::string csv;
  Clock::duration elapsed{};  // from the answer to the prompt to the end
};

const std::string kEarlierFile = "\"CountryCode\"\r\nleft by an earlier run\r\n";

// Runs the tool once in a fresh directory holding an earlier city list, with environment, and
// answers its prompt with "y" unless answer is false.
ToolRun RunTool(const std::vector<std::string>& environment = {}, bool answer = true) {
  ScratchDirectory dir;
  WriteFile(dir.File("CLcitylist.csv"), kEarlierFile);
  TerminalSession tool(
      {.directory = dir.path(), .stdout_file = dir.File("out.txt"), .environment = environment});
  ToolRun run;
  if (answer) {
    EXPECT_TRUE(WaitForFileThat(
        dir.File("out.txt"),
        [](const std::string& bytes) {
          return bytes.find("Continue? [y/N]\r\n\r\n") != bytes.npos;
        },
        10s));
    tool.Type("y");
  }
  const Clock::time_point start = Clock::now();
  run.status = tool.WaitForExit(180s);
  run.elapsed = Clock::now() - start;
  run.console = ReadFile(dir.File("out.txt"));
  run.csv = ReadFile(dir.File("CLcitylist.csv"));
  return run;
}

// The run of the fixture host straight over IPv4, to hold the others against.
ToolRun PlainRun() {
  FixtureGeoHost host({});
  ToolRun run = RunTool();
  EXPECT_TRUE(ExitedWith(run.status, 0)) << run.console.substr(0, 600);
  return run;
}

// console with line after the banner and prompt, as a run through a proxy shows it.
std::string WithLineAfterPrompt(const std::string& console, const std::string& line) {
  std::string shown = console;
  if (shown.starts_with(kBannerAndPrompt)) shown.insert(kBannerAndPrompt.size(), line + "\r\n");
  return shown;
}

std::string Local(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// Basic credentials as they stand in a request head.
std::string BasicLine(std::string_view base64) {
  return "\r\nProxy-Authorization: Basic " + std::string(base64) + "\r\n";
}

// The hosts file of the private network with the tool's host under the addresses given, one a
// line, in that order; none: the host's name is unknown.
std::unique_ptr<HostsFileOver> ToolHostAt(const std::vector<std::string>& addresses) {
  std::string hosts = "127.0.0.1 localhost\n";
  for (const std::string& address : addresses) hosts += address + " " + kToolGeoHost + "\n";
  return StageOrSkip<HostsFileOver>(hosts);
}

class ReachSweep : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
};

// A host whose name has an IPv6 address alone gives the run it gives over IPv4.
TEST_F(ReachSweep, HostWithAnIpv6AddressAloneGivesTheSameRun) {
  const ToolRun plain = PlainRun();
  const auto hosts = ToolHostAt({"::1"});
  if (!hosts) return;
  FixtureGeoHost host({}, 80, {}, "::1");
  const ToolRun run = RunTool();
  EXPECT_TRUE(ExitedWith(run.status, 0)) << run.console.substr(0, 600);
  EXPECT_EQ(run.console, plain.console);
  EXPECT_EQ(run.csv, plain.csv);
}

// A name whose first address (IPv6, sorted first by the resolver) never answers costs the
// race's delay once: the address that connected goes first for every later page. Waiting out the
// delay on each of the 246 pages would cost a minute, and the connect bound on each, twenty.
TEST_F(ReachSweep, DeadFirstAddressCostsAFractionOfASecondOnce) {
  const ToolRun plain = PlainRun();
  const auto silent = StageOrSkip<SilentAddress>(true);
  if (!silent) return;
  const auto hosts = ToolHostAt({SilentAddress::kIpv6Peer, "127.0.0.1"});
  if (!hosts) return;
  FixtureGeoHost host({});
  const ToolRun run = RunTool();
  EXPECT_TRUE(ExitedWith(run.status, 0)) << run.console.substr(0, 600);
  EXPECT_EQ(run.console, plain.console);
  EXPECT_EQ(run.csv, plain.csv);
  EXPECT_LT(run.elapsed, plain.elapsed + 15s);
  // One try, and a resent segment or two should the machine be slow to connect the other.
  const int tries = silent->ConnectsSeen();
  EXPECT_GE(tries, 1) << "the dead address was tried first";
  EXPECT_LE(tries, 3) << "and never again";
}

class ProxySweep : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_TRUSTED_TEST_CA(kToolGeoHost); }

  const TestPki& Pki() const { return TestPki::For(kToolGeoHost); }
};

// Through a proxy the run is the same: the plain request goes in absolute form, HTTPS through
// one tunnel that carries every page, each proxy's credentials to it alone and to no host, and
// the host's name is never looked up (the hosts file no longer knows it).
TEST_F(ProxySweep, PlainAndTunnelledRunIsTheSameRun) {
  const ToolRun plain = PlainRun();
  const auto hosts = ToolHostAt({});
  if (!hosts) return;
  TestGeoHost mover(
      [](const std::string& request, int) { return MoveToHttps(request, kToolGeoHost); }, 80);
  FixtureGeoHost secure({}, 443, TlsStreamMaker(Pki().for_host));
  TestProxy proxy([](const std::string&, int) { return ProxyReply::Forward(); }, 80, 443);
  const std::string at = Local(proxy.port());
  const ToolRun run = RunTool(
      {"http_proxy=http://plain:secret@" + at, "https_proxy=http://tunnel:key@" + at + "/"});
  EXPECT_TRUE(ExitedWith(run.status, 0)) << run.console.substr(0, 600);
  EXPECT_EQ(run.console, WithLineAfterPrompt(plain.console, "Using the proxy " + at +
                                                                " (http_proxy, https_proxy)"));
  EXPECT_EQ(run.csv, plain.csv);
  EXPECT_EQ(run.console.find("secret"), std::string::npos);

  ASSERT_TRUE(proxy.WaitForConnections(2, 10s));
  const std::vector<std::string> heads = proxy.Requests();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_TRUE(heads[0].starts_with("GET http://" + std::string(kToolGeoHost) + "/iso/ad HTTP/1.0"))
      << heads[0];
  EXPECT_NE(heads[0].find(BasicLine("cGxhaW46c2VjcmV0")), std::string::npos) << heads[0];
  EXPECT_TRUE(heads[1].starts_with("CONNECT " + std::string(kToolGeoHost) + ":443 HTTP/1.1\r\n"))
      << heads[1];
  EXPECT_NE(heads[1].find(BasicLine("dHVubmVsOmtleQ==")), std::string::npos) << heads[1];
  EXPECT_EQ(heads[1].find("cGxhaW46c2VjcmV0"), std::string::npos) << "plain's to the tunnel";
  ASSERT_TRUE(secure.WaitForConnections(1, 10s));
  const std::vector<ReceivedRequest> tunnelled = secure.Requests();
  ASSERT_EQ(tunnelled.size(), 1u) << "one tunnel for the kept connection";
  EXPECT_EQ(tunnelled[0].requests, 246u);
  EXPECT_EQ(tunnelled[0].bytes.find("Proxy-Authorization"), std::string::npos);
}

// A proxy that asks for credentials, or refuses the ones given, ends the run at the first page,
// over plain HTTP or to CONNECT, and the earlier file stays as it was.
TEST_F(ProxySweep, ProxyThatAsksForCredentialsEndsTheRunAtOnce) {
  TestGeoHost mover(
      [](const std::string& request, int) { return MoveToHttps(request, kToolGeoHost); }, 80);
  TestProxy open([](const std::string&, int) { return ProxyReply::Forward(); }, 80, 443);
  TestProxy guarded(RequireProxyAuthorization("Basic dXNlcjpyaWdodA=="), 80, 443);
  const std::string open_at = Local(open.port());
  const std::string guarded_at = Local(guarded.port());
  struct Case {
    const char* label;
    std::vector<std::string> environment;
    std::string using_line;
    std::string fatal;
  } cases[] = {
      {"plain, none given",
       {"http_proxy=" + guarded_at},
       "Using the proxy " + guarded_at + " (http_proxy)",
       "asks for a user name and password"},
      {"CONNECT, wrong ones",
       {"http_proxy=" + open_at, "https_proxy=http://user:wrong@" + guarded_at},
       "Using the proxies " + open_at + " (http_proxy) and " + guarded_at + " (https_proxy)",
       "refused the user name and password given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ToolRun run = RunTool(c.environment);
    EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status;
    EXPECT_EQ(run.console, std::string(kBannerAndPrompt) + c.using_line +
                               "\r\n1/246: Andorra...\r\n  Fatal Error: the proxy " + guarded_at +
                               " " + c.fatal + " -- aborting.\r\n\r\n");
    EXPECT_EQ(run.csv, kEarlierFile);
  }
}

// A proxy that answers CONNECT with anything but 2xx fails the attempt, and the last one's cause
// names it (six attempts, five real pauses).
TEST_F(ProxySweep, BadGatewayToConnectIsAFailedAttempt) {
  TestGeoHost mover(
      [](const std::string& request, int) { return MoveToHttps(request, kToolGeoHost); }, 80);
  TestProxy proxy([](const std::string&, int) { return ProxyReply::Forward(); }, 80, 0);
  const std::string at = Local(proxy.port());
  const ToolRun run = RunTool({"http_proxy=" + at, "https_proxy=" + at});
  EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status;
  EXPECT_TRUE(run.console.ends_with("1/246: Andorra........\r\n  Could not download https://" +
                                    std::string(kToolGeoHost) +
                                    "/iso/ad\r\n  Fatal Error: Internet connection problems -- "
                                    "aborting.\r\n  Last attempt: the proxy " +
                                    at + " answered 502 Bad Gateway\r\n\r\n"))
      << run.console;
  EXPECT_EQ(run.csv, kEarlierFile);
}

// A host that no_proxy names is reached directly: the proxy sees nothing, and the run says
// nothing of it.
TEST_F(ProxySweep, NoProxyThatNamesTheHostSendsNothingToTheProxy) {
  const ToolRun plain = PlainRun();
  TestProxy proxy([](const std::string&, int) { return ProxyReply::Forward(); }, 80, 443);
  FixtureGeoHost host({});
  const std::string at = Local(proxy.port());
  const ToolRun run =
      RunTool({"http_proxy=" + at, "https_proxy=" + at, "no_proxy=.craigslist.org"});
  EXPECT_TRUE(ExitedWith(run.status, 0)) << run.console.substr(0, 600);
  EXPECT_EQ(run.console, plain.console);
  EXPECT_TRUE(proxy.Requests().empty());
}

// A proxy variable that cannot be used ends the run before its banner, never with a direct
// connection in its stead.
TEST_F(ProxySweep, UnusableProxyVariableEndsTheRunBeforeItStarts) {
  TestGeoHost host(
      [](const std::string&, int) { return HostReply::Answer("HTTP/1.0 500 x\r\n\r\n"); }, 80);
  const ToolRun run = RunTool({"https_proxy=socks5h://127.0.0.1:1080"}, false);
  EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status;
  EXPECT_EQ(run.console,
            "  Fatal Error: https_proxy cannot be used: a SOCKS proxy (socks5h://) is not "
            "supported -- aborting.\r\n\r\n");
  EXPECT_EQ(run.csv, kEarlierFile);
  EXPECT_TRUE(host.Requests().empty());
}

// The user's Internet connection setting as Windows keeps it (DefaultConnectionSettings, as
// Wine's WinHTTP reads it): its mark, a counter, the flags, then the proxies, the exceptions and
// the address of a setup script, each after its length, as hexadecimal bytes for the registry.
std::string ConnectionSetting(std::uint32_t flags, std::string_view proxies = {},
                              std::string_view bypass = {}) {
  std::string bytes;
  const auto put_dword = [&](std::size_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift & 0xff);
  };
  put_dword(0x46);
  put_dword(0);
  put_dword(flags);
  put_dword(proxies.size());
  bytes += proxies;
  put_dword(bypass.size());
  bytes += bypass;
  put_dword(0);
  std::string hex;
  for (const char byte : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(byte));
    hex += (hex.empty() ? "" : ",") + std::string(pair);
  }
  return hex;
}
constexpr std::uint32_t kDirect = 1;
constexpr std::uint32_t kManualProxy = 2;
constexpr std::uint32_t kAutomaticDetection = 8;

// A Wine prefix of the test's own for the tool: the registry of the tool's prefix, with the
// user's connection setting replaced by setting, and the rest linked to the tool's prefix. The
// tool runs in it for as long as the object lives.
class WinePrefixWithConnectionSetting {
 public:
  explicit WinePrefixWithConnectionSetting(const std::string& setting) {
    namespace fs = std::filesystem;
    const char* tools = std::getenv("WINEPREFIX");
    const fs::path source =
        tools ? fs::path(tools)
              : fs::path(std::getenv("QUINDRALOTEX_WINDOWS_TOOL")).parent_path() / "wine";
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
      const fs::path name = entry.path().filename();
      if (name == "dosdevices" || name == "drive_c") {
        fs::create_directory_symlink(entry.path(), prefix_.File(name.string()));
      } else if (name.extension() == ".reg" || name == ".update-timestamp") {
        fs::copy_file(entry.path(), prefix_.File(name.string()));
      }
    }
    constexpr std::string_view kKey =
        R"([Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections])";
    std::string user = ReadFile(prefix_.File("user.reg"));
    if (const std::size_t key = user.find(kKey); key != std::string::npos) {
      user.erase(key, user.find("\n\n", key) + 1 - key);
    }
    WriteFile(prefix_.File("user.reg"), user + "\n" + std::string(kKey) +
                                            " 0\n\"DefaultConnectionSettings\"=hex:" + setting +
                                            "\n");
    earlier_ = tools ? std::optional<std::string>(tools) : std::nullopt;
    setenv("WINEPREFIX", prefix_.path().c_str(), 1);
  }
  ~WinePrefixWithConnectionSetting() {
    if (earlier_) {
      setenv("WINEPREFIX", earlier_->c_str(), 1);
    } else {
      unsetenv("WINEPREFIX");
    }
  }
  WinePrefixWithConnectionSetting(const WinePrefixWithConnectionSetting&) = delete;
  WinePrefixWithConnectionSetting& operator=(const WinePrefixWithConnectionSetting&) = delete;

 private:
  ScratchDirectory prefix_;
  std::optional<std::string> earlier_;
};

// On Windows, with no proxy variable, the user's manual proxy setting carries the run, and its
// exceptions are reached directly.
TEST_F(ProxySweep, WindowsManualProxySettingCarriesTheRun) {
  if (!ToolRunsUnderWine()) GTEST_SKIP() << "Windows alone keeps a proxy setting of its own";
  const ToolRun plain = PlainRun();
  TestProxy proxy([](const std::string&, int) { return ProxyReply::Forward(); }, 80, 443);
  const std::string at = Local(proxy.port());
  {
    SCOPED_TRACE("through the proxy");
    const auto hosts = ToolHostAt({});
    if (!hosts) return;
    TestGeoHost mover(
        [](const std::string& request, int) { return MoveToHttps(request, kToolGeoHost); }, 80);
    FixtureGeoHost secure({}, 443, TlsStreamMaker(Pki().for_host));
    WinePrefixWithConnectionSetting prefix(
        ConnectionSetting(kDirect | kManualProxy, at, "<local>"));
    const ToolRun run = RunTool();
    EXPECT_TRUE(ExitedWith(run.status, 0)) << run.console.substr(0, 600);
    EXPECT_EQ(run.console, WithLineAfterPrompt(plain.console, "Using the proxy " + at +
                                                                  " (the system's proxy setting)"));
    EXPECT_EQ(run.csv, plain.csv);
    EXPECT_TRUE(proxy.WaitForConnections(2, 10s));
  }
  {
    SCOPED_TRACE("an exception");
    FixtureGeoHost host({});
    WinePrefixWithConnectionSetting prefix(
        ConnectionSetting(kDirect | kManualProxy, at, "<local>;*.CRAIGSLIST.org"));
    const ToolRun run = RunTool();
    EXPECT_TRUE(ExitedWith(run.status, 0)) << run.console.substr(0, 600);
    EXPECT_EQ(run.console, plain.console);
    EXPECT_EQ(proxy.Requests().size(), 2u) << "nothing more went to the proxy";
  }
}

// On Windows, a run that fails where the system would detect a proxy itself says so (six
// attempts, five real pauses).
TEST_F(ProxySweep, WindowsAutomaticProxySettingIsNamedWhenTheRunFails) {
  if (!ToolRunsUnderWine()) GTEST_SKIP() << "Windows alone keeps a proxy setting of its own";
  WinePrefixWithConnectionSetting prefix(ConnectionSetting(kDirect | kAutomaticDetection));
  const ToolRun run = RunTool();
  EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status;
  EXPECT_TRUE(run.console.ends_with(
      "  Last attempt: the connection was refused\r\n"
      "  The system may find a proxy automatically, which this tool does not do: https_proxy and "
      "http_proxy can name one.\r\n\r\n"))
      << run.console;
}

// Debian's tinyproxy, started in the foreground inside the private network, logging each request.
class Tinyproxy {
 public:
  static constexpr const char* kProgram = "/usr/bin/tinyproxy";

  explicit Tinyproxy(const ScratchDirectory& dir) : log_(dir.File("tinyproxy.log")) {
    port_ = UnusedPort();
    WriteFile(dir.File("tinyproxy.conf"), "Port " + std::to_string(port_) +
                                              "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" + log_ +
                                              "\"\nLogLevel Info\nMaxClients 20\n"
                                              "Allow 127.0.0.1\nConnectPort 443\n"
                                              "DisableViaHeader Yes\n");
    const std::string config = dir.File("tinyproxy.conf");
    pid_ = fork();
    if (pid_ == 0) {
      execl(kProgram, kProgram, "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Tinyproxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  /// Waits until it accepts connections; false on timeout.
  bool WaitUntilReady() const {
    return pid_ > 0 && WaitForFileThat(
                           log_,
                           [](const std::string& log) {
                             return log.find("Accepting connections") != std::string::npos;
                           },
                           10s);
  }
  std::uint16_t port() const { return port_; }
  std::string Log() const { return ReadFile(log_); }

 private:
  std::string log_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// One sweep through a real proxy: the same run, and tinyproxy's log shows the one tunnel to the
// host's HTTPS port.
TEST_F(ProxySweep, SweepThroughTinyproxyIsTheSameRun) {
  if (!std::filesystem::exists(Tinyproxy::kProgram)) {
    if (CiMustRunEveryTest()) FAIL() << "CI must run this test, but tinyproxy is not installed";
    GTEST_SKIP() << "needs tinyproxy (the tests group of scripts/packages.sh)";
  }
  const ToolRun plain = PlainRun();
  TestGeoHost mover(
      [](const std::string& request, int) { return MoveToHttps(request, kToolGeoHost); }, 80);
  FixtureGeoHost secure({}, 443, TlsStreamMaker(Pki().for_host));
  ScratchDirectory dir;
  Tinyproxy proxy(dir);
  ASSERT_TRUE(proxy.WaitUntilReady()) << proxy.Log();
  const std::string at = Local(proxy.port());
  const ToolRun run = RunTool({"http_proxy=http://" + at, "https_proxy=http://" + at});
  EXPECT_TRUE(ExitedWith(run.status, 0)) << run.console.substr(0, 600);
  EXPECT_EQ(run.console, WithLineAfterPrompt(plain.console, "Using the proxy " + at +
                                                                " (http_proxy, https_proxy)"));
  EXPECT_EQ(run.csv, plain.csv);
  const std::string log = proxy.Log();
  const std::string tunnel = "CONNECT " + std::string(kToolGeoHost) + ":443 HTTP/1.1";
  const std::size_t first = log.find(tunnel);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(tunnel, first + 1), std::string::npos) << "one tunnel: " << log;
  EXPECT_NE(log.find("GET http://" + std::string(kToolGeoHost) + "/iso/ad HTTP/1.0"),
            std::string::npos)
      << log;
}

}  // namespace
