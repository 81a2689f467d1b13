// The fetch of the Windows build, over Schannel, under Wine: the Windows fetch client
// (geohost/fetch_client_main.cpp) fetches one page from the plain and TLS test geo hosts that
// this process serves in its private network, where its mount namespace trusts the test CA
// through the system's CA bundle, which Wine's certificate store reads when a program starts.
// The same cases as the Linux fetch's over OpenSSL, where the two layers can differ most: the
// handshake, the close, the certificate's verdict.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fetch/geo_page_fetch.h"
#include "terminal_session.h"
#include "tls_test_geo_host.h"
#include "trusted_test_ca.h"

namespace {

using namespace std::chrono_literals;

// The connection's timeout value 1024 gives waits of one second: short, yet long enough for a
// handshake under Wine on a busy machine.
constexpr std::int32_t kTimeout = 1024;
constexpr int kDeadlineMs = 60000;
constexpr const char* kHost = "localhost";

const TestPki& Pki() {
  return TestPki::For(kHost);
}

// What the client wrote of one answer: its marks, the certificate problem, the cause and the
// bytes.
struct ClientAnswer {
  std::string marks;  // "secure=S deadline=D cap=C cut=X"
  std::string problem;
  std::string cause;
  std::string text;
};

// The line of written that starts at from and begins with name, without its name; from moves
// past it. Empty, with a failure, when there is no such line.
std::string NamedLine(const std::string& written, std::size_t& from, std::string_view name) {
  const std::size_t end = written.find('\n', from);
  const std::string line =
      written.substr(from, end == std::string::npos ? std::string::npos : end - from);
  EXPECT_TRUE(end != std::string::npos && line.starts_with(name)) << written.substr(0, 200);
  from = end == std::string::npos ? written.size() : end + 1;
  return line.starts_with(name) ? line.substr(name.size()) : "";
}

// Runs the Windows fetch client under Wine, in the Wine prefix beside the tool, for the paths
// (separated by commas) and waits for its end (at most two minutes). Gives its answers in turn.
std::vector<ClientAnswer> FetchAllUnderWine(std::uint16_t port, std::uint16_t secure_port,
                                            const std::string& paths, int deadline_ms = kDeadlineMs,
                                            std::int32_t timeout = kTimeout) {
  const std::filesystem::path tool = std::getenv("QUINDRALOTEX_WINDOWS_TOOL");
  ScratchDirectory dir;
  const std::string out = dir.File("answer");
  TerminalSession client(
      {.directory = dir.path(),
       .stdout_file = dir.File("log"),
       .with_terminal = false,
       .stderr_file = dir.File("errors"),
       .arguments = {kHost, paths, std::to_string(port), std::to_string(secure_port),
                     std::to_string(timeout), std::to_string(deadline_ms), "Z:" + out},
       .program = (tool.parent_path() / "tests/quindralotex_fetch_client.exe").string()});
  const int status = client.WaitForExit(120s);
  const std::string log = ReadFile(dir.File("log")) + ReadFile(dir.File("errors"));
  if (EndedBy(status, SIGKILL)) ADD_FAILURE() << "the fetch client did not end";
  EXPECT_TRUE(ExitedWith(status, 0)) << "status " << status << ": " << log;

  std::vector<ClientAnswer> answers;
  const std::string written = ReadFile(out);
  std::size_t from = 0;
  while (from < written.size()) {
    ClientAnswer answer;
    answer.marks = NamedLine(written, from, "");
    answer.problem = NamedLine(written, from, "problem=");
    answer.cause = NamedLine(written, from, "cause=");
    const std::string length = NamedLine(written, from, "bytes=");
    if (length.empty()) break;
    const std::size_t size = std::stoul(length);
    answer.text = written.substr(from, size);
    from += size;
    answers.push_back(answer);
  }
  if (answers.empty()) ADD_FAILURE() << "the fetch client wrote no answer: " << log;
  return answers;
}

// One page, /iso/ad, fetched under Wine; ran is false when the client wrote no answer.
struct OneAnswer : ClientAnswer {
  bool ran = false;
};
OneAnswer FetchUnderWine(std::uint16_t port, std::uint16_t secure_port,
                         int deadline_ms = kDeadlineMs, std::int32_t timeout = kTimeout) {
  const std::vector<ClientAnswer> answers =
      FetchAllUnderWine(port, secure_port, "/iso/ad", deadline_ms, timeout);
  OneAnswer one;
  if (answers.size() == 1) {
    static_cast<ClientAnswer&>(one) = answers[0];
    one.ran = true;
  }
  return one;
}

// An answer that keeps the connection, whose body is the request it answers.
HostReply EchoKeptAnswer(const std::string& request) {
  HostReply reply = HostReply::Answer(KeptPageFor(request, KeptFraming::kLength).coded);
  reply.after = HostReply::After::kKeep;
  return reply;
}

class WineTlsFetch : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QUINDRALOTEX_WINDOWS_TOOL")) {
      GTEST_SKIP() << "no Windows build named in QUINDRALOTEX_WINDOWS_TOOL";
    }
    REQUIRE_TRUSTED_TEST_CA(kHost);
  }

  // A plain host that moves every page to HTTPS.
  TestGeoHost mover_{[](const std::string& request, int) { return MoveToHttps(request, kHost); }};
};

// Every decrypted byte up to the close, whether or not the host says close_notify first; a host
// that fails in the handshake or after it gives what came before, never a certificate problem.
TEST_F(WineTlsFetch, KeepsEveryByteTheHostSendsOverTls) {
  const std::string back_to_http =
      "HTTP/1.1 301 Moved Permanently\r\nLocation: http://localhost/iso/ad\r\nContent-Length: "
      "0\r\n\r\n";
  std::vector<TlsReplyCase> cases = TlsReplyCases();
  cases.push_back({"a redirect back to plain HTTP is the answer", HostReply::Answer(back_to_http),
                   TlsHandshake::kComplete, back_to_http.size(), ""});
  for (const TlsReplyCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost secure = TlsTestGeoHost([&](const std::string&, int) { return c.reply; },
                                        Pki().for_host, [&](int) { return c.handshake; });
    const OneAnswer answer = FetchUnderWine(mover_.port(), secure.port());
    ASSERT_TRUE(answer.ran);
    EXPECT_EQ(answer.marks, "secure=1 deadline=0 cap=0 cut=0");
    EXPECT_EQ(answer.problem, "");
    EXPECT_EQ(answer.text, c.reply.bytes.substr(0, c.kept));
    // Wine's sockets show a reset as the host's close.
    const bool reset =
        c.reply.after == HostReply::After::kReset || c.handshake == TlsHandshake::kResetAfterHello;
    if (!reset) {
      EXPECT_EQ(answer.cause, c.cause);
    }
    if (c.handshake == TlsHandshake::kComplete) {
      ASSERT_TRUE(secure.WaitForConnections(1, 10s));
      EXPECT_EQ(secure.Requests().at(0).bytes, KeptGeoPageRequest(kHost, "/iso/ad"));
    }
  }
}

// The host's close_notify ends the answer, even when the host keeps the connection open for the
// client's own: waiting for its close would cost every page a whole wait. (Wine decrypts a
// close_notify as a record without text, where Windows says the context has expired.) The
// handshake names the host.
TEST_F(WineTlsFetch, CloseNotifyEndsTheAnswer) {
  ServerNamesSeen names;
  TestGeoHost secure = TlsTestGeoHost(
      [](const std::string&, int) {
        return HostReply{ToCloseAnswer(PatternBytes(10000)), HostReply::After::kNotifyThenSilence};
      },
      Pki().for_host, {}, &names);
  // Waits of 30 s: only the deadline, at 20 s, would end a fetch that waits for the close.
  const OneAnswer answer = FetchUnderWine(mover_.port(), secure.port(), 20000, 30720);
  ASSERT_TRUE(answer.ran);
  EXPECT_EQ(answer.marks, "secure=1 deadline=0 cap=0 cut=0");
  EXPECT_EQ(answer.text, ToCloseAnswer(PatternBytes(10000)));
  EXPECT_EQ(names.Names(), std::vector<std::string>{kHost});
}

// The table of hosts that keep connections their own way, as the Linux fetch meets it over
// OpenSSL: every page whole and decoded, a closed or reset kept connection retried once without
// a failed attempt, badly framed and cut answers failed attempts, and the host's counts of
// connections and requests the same; the last connection is closed with close_notify.
TEST_F(WineTlsFetch, HostsThatKeepConnectionsTheirOwnWay) {
  std::string paths;
  for (int n = 0; n < kKeptCaseFetches; ++n) paths += (n ? "," : "") + KeptCasePath(n);
  for (const KeptHostCase& c : KeptHostCases()) {
    SCOPED_TRACE(c.label);
    TestGeoHost secure(c.script, 0, "127.0.0.1", TlsStreamMaker(Pki().for_host));
    const std::vector<ClientAnswer> answers =
        FetchAllUnderWine(mover_.port(), secure.port(), paths);
    if (answers.size() != static_cast<std::size_t>(kKeptCaseFetches)) {
      ADD_FAILURE() << answers.size() << " answers";
      continue;
    }
    for (int n = 0; n < kKeptCaseFetches; ++n) {
      SCOPED_TRACE(KeptCasePath(n));
      const ClientAnswer& answer = answers[static_cast<std::size_t>(n)];
      if (std::find(c.failed.begin(), c.failed.end(), n) != c.failed.end()) {
        EXPECT_TRUE(answer.text.size() < 50 || answer.marks.ends_with("cut=1")) << answer.text;
      } else {
        EXPECT_EQ(answer.marks, "secure=1 deadline=0 cap=0 cut=0");
        EXPECT_EQ(answer.problem, "");
        EXPECT_EQ(answer.cause, "");
        EXPECT_EQ(answer.text,
                  KeptPageFor(KeptCasePath(n), c.framing, c.status_line, c.head_lines).decoded);
      }
    }
    EXPECT_TRUE(secure.WaitForConnections(c.connections, 10s));
    const std::vector<ReceivedRequest> connections = secure.Requests();
    EXPECT_EQ(connections.size(), c.connections);
    std::size_t requests = 0;
    for (const ReceivedRequest& connection : connections) requests += connection.requests;
    EXPECT_EQ(requests, c.requests);
    if (c.connections == 1) {
      EXPECT_TRUE(connections[0].ended_in_order) << "close_notify";
    }
  }
}

// A head that never ended is a cut answer on the kept connection however the connection ended
// (Wine's sockets show a reset as the host's close, which cuts it too), and an answer without a
// status line cannot be framed; the next fetch gets the page on a new connection. A 304 with a
// length is whole, and the connection goes on.
TEST_F(WineTlsFetch, HeadThatNeverEndedIsACutAnswer) {
  const std::string half_head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 300\r\nX-Pad: xx";
  const std::string not_modified = "HTTP/1.1 304 Not Modified\r\nContent-Length: 300\r\n\r\n";
  HostReply without_close_notify = HostReply::Answer(half_head);
  without_close_notify.close_notify = false;
  using After = HostReply::After;
  struct Case {
    const char* label;
    HostReply first;
    const char* marks;  // of the first answer
    const char* cause;
    std::size_t connections;
  } cases[] = {
      {"a close without close_notify", without_close_notify, "secure=1 deadline=0 cap=0 cut=1", "",
       2},
      {"close_notify alone",
       {half_head, After::kNotifyThenSilence},
       "secure=1 deadline=0 cap=0 cut=1",
       "",
       2},
      {"a reset",
       {half_head, After::kReset, 0, 0ms, 50ms},
       "secure=1 deadline=0 cap=0 cut=1",
       nullptr,
       2},
      {"silence",
       {half_head, After::kSilence},
       "secure=1 deadline=0 cap=0 cut=1",
       "no answer in time while receiving",
       2},
      {"a fragment without a head",
       {"<li><a href=\"https://a.example/\">a</a>", After::kClose},
       "secure=1 deadline=0 cap=0 cut=0",
       "the answer's framing was broken (no status line)",
       2},
      {"304 with a length", {not_modified, After::kKeep}, "secure=1 deadline=0 cap=0 cut=0", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost secure(
        [&](const std::string& request, int connection, int on_connection) {
          return connection == 0 && on_connection == 0 ? c.first : EchoKeptAnswer(request);
        },
        0, "127.0.0.1", TlsStreamMaker(Pki().for_host));
    const std::vector<ClientAnswer> answers =
        FetchAllUnderWine(mover_.port(), secure.port(), "/iso/ad,/iso/ad");
    if (answers.size() != 2) {
      ADD_FAILURE() << answers.size() << " answers";
      continue;
    }
    EXPECT_EQ(answers[0].marks, c.marks);
    if (c.cause) {
      EXPECT_EQ(answers[0].cause, c.cause);
    }
    if (c.connections == 1) {
      EXPECT_EQ(answers[0].text, not_modified);
    }
    EXPECT_EQ(answers[1].marks, "secure=1 deadline=0 cap=0 cut=0");
    EXPECT_EQ(answers[1].text,
              KeptPageFor(KeptGeoPageRequest(kHost, "/iso/ad"), KeptFraming::kLength).decoded);
    EXPECT_TRUE(secure.WaitForConnections(c.connections, 10s));
    EXPECT_EQ(secure.Requests().size(), c.connections);
  }
}

// Over plain HTTP an answer ends at its length or the end of its chunked body, however long the
// host keeps the connection, and a head that a silence cuts short is a cut answer; one that the
// host's close ends is read as older hosts send it.
TEST_F(WineTlsFetch, PlainAnswerEndsWhereItsHeadSays) {
  const std::string list = "<ul class=\"geo-site-list\"><li><a href=\"https://a.example/\">a</a>";
  const std::string half_head =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 300\r\nX-Pad";
  const std::string with_length =
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list;
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  using After = HostReply::After;
  struct Case {
    const char* label;
    HostReply reply;
    std::string text;
    const char* marks;
    // Waits of 30 s, against a deadline of 20 s, where a fetch that waited for the host's close
    // would end at the deadline.
    std::int32_t timeout = 30720;
  } cases[] = {
      {"a head cut by silence",
       {half_head, After::kSilence},
       half_head,
       "secure=0 deadline=0 cap=0 cut=1",
       kTimeout},
      {"a head that the host's close ends", HostReply::Answer(half_head), half_head,
       "secure=0 deadline=0 cap=0 cut=0"},
      {"a length, the connection left open",
       {with_length + "<li>more</li>", After::kSilence},
       with_length,
       "secure=0 deadline=0 cap=0 cut=0"},
      {"chunked, the connection left open",
       {chunked + "10\r\n" + list.substr(0, 16) + "\r\n30\r\n" + list.substr(16) + "\r\n0\r\n\r\n",
        After::kSilence},
       chunked + list,
       "secure=0 deadline=0 cap=0 cut=0"},
      {"304 with a length",
       HostReply::Answer("HTTP/1.0 304 Not Modified\r\nContent-Length: 300\r\n\r\n"),
       "HTTP/1.0 304 Not Modified\r\nContent-Length: 300\r\n\r\n",
       "secure=0 deadline=0 cap=0 cut=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost plain([&](const std::string&, int) { return c.reply; });
    const OneAnswer answer = FetchUnderWine(plain.port(), UnusedPort(), 20000, c.timeout);
    ASSERT_TRUE(answer.ran);
    EXPECT_EQ(answer.text, c.text);
    EXPECT_EQ(answer.marks, c.marks);
  }
}

// A host that is no TLS server on the HTTPS port fails the attempt, as any failure does.
TEST_F(WineTlsFetch, PlainAnswerOnTheHttpsPortIsAFailedAttempt) {
  TestGeoHost not_tls([](const std::string&, int) {
    return HostReply::Answer("HTTP/1.0 200 OK\r\n\r\n" + std::string(1000, 'x'));
  });
  const OneAnswer answer = FetchUnderWine(mover_.port(), not_tls.port());
  ASSERT_TRUE(answer.ran);
  EXPECT_EQ(answer.marks, "secure=1 deadline=0 cap=0 cut=0");
  EXPECT_EQ(answer.problem, "");
  EXPECT_EQ(answer.cause, "no answer in time during the TLS handshake")
      << "the host waits for the end of a request";
  EXPECT_EQ(answer.text, "");
}

// A host that settles on TLS 1.0 or 1.1 fails the attempt, as any failure does, naming the
// version, and never sees the request. (Wine's Schannel takes these versions although they were
// not offered: only the version read after the handshake stops them.)
TEST_F(WineTlsFetch, HostBelowTls12IsRefused) {
  struct Case {
    TlsHandshake handshake;
    const char* cause;
  } cases[] = {
      {TlsHandshake::kOnlyTls10,
       "the TLS handshake failed (protocol version below TLS 1.2: TLS 1.0)"},
      {TlsHandshake::kOnlyTls11,
       "the TLS handshake failed (protocol version below TLS 1.2: TLS 1.1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    TestGeoHost secure =
        TlsTestGeoHost([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); },
                       Pki().for_host, [&](int) { return c.handshake; });
    const OneAnswer answer = FetchUnderWine(mover_.port(), secure.port());
    ASSERT_TRUE(answer.ran);
    EXPECT_EQ(answer.marks, "secure=1 deadline=0 cap=0 cut=0");
    EXPECT_EQ(answer.problem, "");
    EXPECT_EQ(answer.cause, c.cause);
    EXPECT_EQ(answer.text, "");
    ASSERT_TRUE(secure.WaitForConnections(1, 10s));
    EXPECT_EQ(secure.Requests().at(0).bytes, "");
  }
}

// A port where nothing listens refuses the connection, and the answer says so, whether plain
// or after the move.
TEST_F(WineTlsFetch, RefusedConnectionSaysSo) {
  struct Case {
    const char* label;
    std::uint16_t port;
    std::uint16_t secure_port;
    const char* marks;
  } cases[] = {
      {"the plain port", UnusedPort(), UnusedPort(), "secure=0 deadline=0 cap=0 cut=0"},
      {"the HTTPS port", mover_.port(), UnusedPort(), "secure=1 deadline=0 cap=0 cut=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const OneAnswer answer = FetchUnderWine(c.port, c.secure_port);
    ASSERT_TRUE(answer.ran);
    EXPECT_EQ(answer.marks, c.marks);
    EXPECT_EQ(answer.cause, "the connection was refused");
    EXPECT_EQ(answer.text, "");
  }
}

// A certificate that fails verification is said as such, with the system's reason on one line,
// and the host never sees the request.
TEST_F(WineTlsFetch, CertificateThatFailsVerificationIsReported) {
  for (const RefusedCertificateCase& c : RefusedCertificateCases(Pki())) {
    SCOPED_TRACE(c.label);
    TestGeoHost secure =
        TlsTestGeoHost([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); },
                       c.certificate);
    const OneAnswer answer = FetchUnderWine(mover_.port(), secure.port());
    ASSERT_TRUE(answer.ran);
    EXPECT_EQ(answer.marks, "secure=1 deadline=0 cap=0 cut=0");
    EXPECT_NE(answer.problem, "");
    EXPECT_EQ(answer.problem.find('\r'), std::string::npos) << answer.problem;
    EXPECT_EQ(answer.text, "");
    ASSERT_TRUE(secure.WaitForConnections(1, 10s));
    EXPECT_EQ(secure.Requests().at(0).bytes, "");
  }
}

// A host that trickles its answer over TLS is cut off at the fetch's deadline.
TEST_F(WineTlsFetch, EndsAtTheDeadline) {
  TestGeoHost trickle = TlsTestGeoHost(
      [](const std::string&, int) {
        return HostReply{ToCloseAnswer(PatternBytes(100)), HostReply::After::kClose, 1, 100ms};
      },
      Pki().for_host);
  const OneAnswer answer = FetchUnderWine(mover_.port(), trickle.port(), 2000);
  ASSERT_TRUE(answer.ran);
  EXPECT_EQ(answer.marks, "secure=1 deadline=1 cap=0 cut=1");
  EXPECT_LT(answer.text.size(), 50u) << "the host alone takes 10 s";
  EXPECT_EQ(answer.text, ToCloseAnswer(PatternBytes(100)).substr(0, answer.text.size()));
}

}  // namespace
