// Whole runs of the real tool against a geo host that has moved to HTTPS: the plain test geo
// host on port 80 answers with a redirect to https:// and the same page, and the TLS test geo
// host on port 443 answers from the fixture data. The test CA is trusted only inside this
// process's private mount namespace, through the system's own CA bundle.

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "expected_console.h"
#include "fixture_geo_host.h"
#include "private_network.h"
#include "sweep_environment.h"
#include "terminal_session.h"
#include "tls_test_geo_host.h"
#include "trusted_test_ca.h"

namespace {

using namespace std::chrono_literals;

struct ToolRun {
  int status = -1;
  std::string console;  // standard output, byte for byte
  std::string csv;
  std::string mapped_at_prompt;  // the tool's /proc maps while it waited for its key (not Wine's)
};

bool Maps(const std::string& mapped, std::string_view library) {
  return mapped.find(library) != std::string::npos;
}

const TestPki& Pki() {
  return TestPki::For(kToolGeoHost);
}

class HttpsSweep : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_TRUSTED_TEST_CA(kToolGeoHost); }

  // Runs the tool once in a fresh directory, holding earlier_file as CLcitylist.csv when given.
  static ToolRun RunTool(const std::string& earlier_file = "") {
    ScratchDirectory dir;
    if (!earlier_file.empty()) WriteFile(dir.File("CLcitylist.csv"), earlier_file);
    TerminalSession tool({.directory = dir.path(), .stdout_file = dir.File("out.txt")});
    EXPECT_TRUE(WaitForFile(dir.File("out.txt"), kBannerAndPrompt, 10s));
    ToolRun run;
    if (!ToolRunsUnderWine()) {
      run.mapped_at_prompt = ReadFile("/proc/" + std::to_string(tool.tool_pid()) + "/maps");
    }
    tool.Type("y");
    run.status = tool.WaitForExit(180s);
    run.console = ReadFile(dir.File("out.txt"));
    run.csv = ReadFile(dir.File("CLcitylist.csv"));
    return run;
  }
};

// The file from which the dynamic loader loads the library name for a program of this system,
// links resolved; this process has it loaded already, through the TLS test host. Empty when it
// is not loaded.
std::string LoadedLibraryFile(const char* name) {
  void* const handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return {};
  link_map* map = nullptr;
  std::string file;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(map->l_name, nullptr), &free);
    if (resolved) file = resolved.get();
  }
  dlclose(handle);
  return file;
}

// Retries over HTTPS as over HTTP: Canada's first answer is the host's failure, on the kept
// connection.
FirstAnswers CanadaBusyOnce() {
  return {{"CA", {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"}}};
}

// The tool asks port 80 once; after the move every page comes over HTTPS, all on one kept
// connection, closed with close_notify at the end, and the run shows and writes exactly what the
// same host gives over plain HTTP, retries included. OpenSSL is loaded only at the move: not at
// the start, which every plain run would pay for.
TEST_F(HttpsSweep, MovedHostGivesTheSameRunAsThePlainHostOnOneConnection) {
  struct Case {
    int status;
    FirstAnswers first_answers;
    std::size_t requests;
  } cases[] = {{301, CanadaBusyOnce(), 246 + 1}, {302, {}, 246}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ToolRun plain;
    {
      FixtureGeoHost host(c.first_answers);
      plain = RunTool();
    }
    ASSERT_TRUE(ExitedWith(plain.status, 0)) << plain.status;
    std::atomic<int> plain_requests = 0;
    TestGeoHost mover(
        [&](const std::string& request, int) {
          ++plain_requests;
          return MoveToHttps(request, kToolGeoHost, c.status);
        },
        80);
    FixtureGeoHost secure(c.first_answers, 443, TlsStreamMaker(Pki().for_host));
    const ToolRun moved = RunTool();
    EXPECT_TRUE(ExitedWith(moved.status, 0)) << moved.status;
    if (!ToolRunsUnderWine()) {
      EXPECT_TRUE(Maps(moved.mapped_at_prompt, "/libc.so"));
      EXPECT_FALSE(Maps(moved.mapped_at_prompt, "/libssl.so"));
    }
    EXPECT_EQ(moved.console, plain.console);
    EXPECT_EQ(moved.csv, plain.csv);
    EXPECT_EQ(plain_requests, 1);
    // The tool has ended, so no connection is still to come.
    EXPECT_TRUE(secure.WaitForConnections(1, 10s));
    const std::vector<ReceivedRequest> connections = secure.Requests();
    ASSERT_EQ(connections.size(), 1u) << "one handshake";
    EXPECT_EQ(connections[0].requests, c.requests);
    EXPECT_TRUE(connections[0].ended_in_order) << "close_notify at the end of the run";
  }
}

// On the kept connection a head that never ended is a failed attempt however the connection
// ended, and so is an answer that begins with no status line: each is retried on a new
// connection, and the run gives what the plain host gives without them.
TEST_F(HttpsSweep, HeadsCutShortAreRetriedOnANewConnection) {
  const std::string half_head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 300\r\nX-Pad: x";
  HostReply without_close_notify = HostReply::Answer(half_head);
  without_close_notify.close_notify = false;
  using After = HostReply::After;
  const struct {
    const char* code;
    const char* name;
    HostReply first;
  } countries[] = {
      {"GB", "United Kingdom", without_close_notify},
      {"MX", "Mexico", HostReply::Answer(half_head)},
      {"IN", "India", {half_head, After::kReset, 0, 0ms, 50ms}},
      {"FR", "France", {half_head, After::kSilence}},
      {"AU", "Australia", {"<li><a href=\"https://a.example/\">a</a></li>\r\n", After::kClose}},
  };
  ToolRun plain;
  {
    FixtureGeoHost host({});
    plain = RunTool();
  }
  ASSERT_TRUE(ExitedWith(plain.status, 0)) << plain.status;
  // The plain run with a dot after each of these countries' progress.
  FirstAnswers first;
  std::string expected = plain.console;
  for (const auto& country : countries) {
    first[country.code] = {country.first};
    const std::string progress = "/246: " + std::string(country.name) + "...";
    const std::size_t at = expected.find(progress);
    ASSERT_NE(at, std::string::npos) << progress;
    expected.insert(at + progress.size(), ".");
  }
  TestGeoHost mover(
      [](const std::string& request, int) { return MoveToHttps(request, kToolGeoHost); }, 80);
  FixtureGeoHost secure(first, 443, TlsStreamMaker(Pki().for_host));
  const ToolRun moved = RunTool();
  EXPECT_TRUE(ExitedWith(moved.status, 0)) << moved.status;
  EXPECT_EQ(moved.console, expected);
  EXPECT_EQ(moved.csv, plain.csv);
  EXPECT_TRUE(secure.WaitForConnections(6, 10s));
  EXPECT_EQ(secure.Requests().size(), 6u) << "a new connection after each failed attempt";
}

// A redirect to HTTPS on another host is no move: it is the country's default subsite, as it
// always was, and the tool stays on plain HTTP (nothing listens on port 443 here).
TEST_F(HttpsSweep, RedirectToHttpsElsewhereIsTheDefaultSubsite) {
  FixtureGeoHost host(
      FirstAnswers{{"AD",
                    {"HTTP/1.0 302 Found\r\nLocation: https://other.example.net/iso/ad\r\n"
                     "Content-Length: 0\r\n\r\n"}}});
  const ToolRun run = RunTool();
  EXPECT_TRUE(ExitedWith(run.status, 0)) << run.status;
  EXPECT_TRUE(run.console.starts_with(
      std::string(kBannerAndPrompt) +
      "1/246: Andorra...\r\n   Default redirects to https://other.example.net/iso/ad/\r\n"))
      << run.console.substr(0, 400);
  EXPECT_NE(run.csv.find("\"AD\",\"Andorra\",\"Default\",\"https://other.example.net/iso/ad\"\r\n"),
            std::string::npos);
}

// A certificate that fails verification ends the run at the first country, once, with the
// platform's reason; the earlier file stays as it was.
TEST_F(HttpsSweep, CertificateThatFailsVerificationEndsTheRun) {
  const std::string earlier = "\"CountryCode\"\r\nleft by an earlier run\r\n";
  const std::string start = std::string(kBannerAndPrompt) +
                            "1/246: Andorra...\r\n  Fatal Error: could not verify the "
                            "certificate of " +
                            kToolGeoHost + " (";
  for (const RefusedCertificateCase& c : RefusedCertificateCases(Pki())) {
    SCOPED_TRACE(c.label);
    TestGeoHost mover(
        [](const std::string& request, int) { return MoveToHttps(request, kToolGeoHost); }, 80);
    FixtureGeoHost secure({}, 443, TlsStreamMaker(c.certificate));
    const ToolRun run = RunTool(earlier);
    EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status;
    EXPECT_TRUE(run.console.starts_with(start)) << run.console;
    EXPECT_TRUE(run.console.ends_with(") -- aborting.\r\n\r\n")) << run.console;
    EXPECT_GT(run.console.size(), start.size() + std::string(") -- aborting.\r\n\r\n").size());
    EXPECT_EQ(run.console.find('\n', start.size()), run.console.size() - 3) << "one line";
    EXPECT_EQ(run.csv, earlier);
    // The tool has ended, so no connection is still to come.
    EXPECT_TRUE(secure.WaitForConnections(1, 10s));
    EXPECT_EQ(secure.Requests().size(), 1u) << "no retry";
    EXPECT_TRUE(mover.WaitForConnections(1, 10s));
    EXPECT_EQ(mover.Requests().size(), 1u);
  }
}

// Without the OpenSSL 3 library, a run that has moved to HTTPS ends at once, naming what it
// misses: no dot, no pause, no retry, no connection to port 443, and the earlier file stays as
// it was. The library is hidden from the tool by an empty file over it, in this process's mount
// namespace only.
TEST_F(HttpsSweep, MissingTlsLibraryEndsTheRunAtOnce) {
  if (ToolRunsUnderWine()) GTEST_SKIP() << "Windows always has Schannel";
  const std::string library = LoadedLibraryFile("libssl.so.3");
  ASSERT_NE(library, "");
  const std::string earlier = "\"CountryCode\"\r\nleft by an earlier run\r\n";
  TestGeoHost mover(
      [](const std::string& request, int) { return MoveToHttps(request, kToolGeoHost); }, 80);
  FixtureGeoHost secure({}, 443, TlsStreamMaker(Pki().for_host));
  ToolRun run;
  {
    const auto hidden = StageOrSkip<EmptyFileOver>(library);
    if (!hidden) return;
    run = RunTool(earlier);
  }
  EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status;
  EXPECT_EQ(run.console,
            std::string(kBannerAndPrompt) +
                "1/246: Andorra...\r\n  Fatal Error: HTTPS needs the OpenSSL 3 "
                "library (libssl.so.3), which could not be loaded -- aborting.\r\n\r\n");
  EXPECT_EQ(run.csv, earlier);
  EXPECT_TRUE(mover.WaitForConnections(1, 10s));
  EXPECT_EQ(mover.Requests().size(), 1u) << "no retry";
  EXPECT_TRUE(secure.Requests().empty()) << "nothing goes to port 443";
}

}  // namespace
