// The geo page fetch once the host has moved to HTTPS: a plain test geo host that moves every
// page, and a TLS test geo host behind it, in the test's private network, whose CA this process
// trusts through its private mount namespace as a user's machine trusts its roots.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/answer_judgement.h"
#include "fetch/failed_attempt_cause.h"
#include "fetch/geo_page_fetch.h"
#include "net/failure_words.h"
#include "tls_test_geo_host.h"
#include "trusted_test_ca.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A short connection timeout value for the tests: 1024 gives waits of 1 s, enough for a handshake
// on a loaded machine under the sanitizers.
constexpr std::int32_t kShortTimeout = 1024;
// For the tests where no wait may run out: waits of 10 s, which no host's answer comes near, even
// under the sanitizers on a busy machine.
constexpr std::int32_t kWideTimeout = 10240;
constexpr const char* kHost = "localhost";

const TestPki& Pki() {
  return TestPki::For(kHost);
}

class TlsFetch : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_TRUSTED_TEST_CA(kHost); }

  // A plain host that moves every page to HTTPS.
  TestGeoHost mover_{[](const std::string& request, int) { return MoveToHttps(request, kHost); }};

  FetchLimits Limits(const TestGeoHost& secure) const {
    return {.port = mover_.port(), .secure_port = secure.port(), .timeout_value = kShortTimeout};
  }
};

// An answer that keeps the connection, whose body is the request it answers.
HostReply EchoKept(const std::string& request) {
  HostReply reply = HostReply::Answer(KeptPageFor(request, KeptFraming::kLength).coded);
  reply.after = HostReply::After::kKeep;
  return reply;
}

// The move is no answer: the same request goes to HTTPS at once, and every later fetch goes
// there straight away, as HTTP/1.1 on the one kept connection, whose handshake names the host;
// the trust store is loaded once.
TEST_F(TlsFetch, MoveSendsTheSameRequestOverHttpsAndIsKept) {
  ServerNamesSeen names;
  TestGeoHost secure =
      TlsTestGeoHost([](const std::string& request, int) { return EchoKept(request); },
                     Pki().for_host, {}, &names);
  int configs = 0;
  TlsCalls tls_calls;
  tls_calls.make_config = [&] {
    ++configs;
    return MakeTlsClientConfig();
  };
  const char* paths[] = {"/iso/ad", "/iso/ae", "/iso/zw"};
  {
    GeoPageFetcher fetcher(Limits(secure), {}, tls_calls);
    for (const char* path : paths) {
      SCOPED_TRACE(path);
      const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, path);
      EXPECT_EQ(answer.text,
                KeptPageFor(KeptGeoPageRequest(kHost, path), KeptFraming::kLength).decoded);
      EXPECT_TRUE(answer.secure);
      EXPECT_FALSE(answer.certificate_problem);
    }
  }
  ASSERT_TRUE(secure.WaitForConnections(1, 5s));
  ASSERT_TRUE(mover_.WaitForConnections(1, 5s));
  EXPECT_EQ(mover_.Requests().size(), 1u);
  EXPECT_EQ(mover_.Requests().at(0).bytes, GeoPageRequest(kHost, "/iso/ad"));
  const std::vector<ReceivedRequest> connections = secure.Requests();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].bytes, KeptGeoPageRequest(kHost, paths[0]) +
                                      KeptGeoPageRequest(kHost, paths[1]) +
                                      KeptGeoPageRequest(kHost, paths[2]));
  EXPECT_EQ(connections[0].requests, 3u);
  EXPECT_TRUE(connections[0].ended_in_order) << "close_notify when the fetcher goes";
  EXPECT_EQ(names.Names(), std::vector<std::string>(1, kHost));
  EXPECT_EQ(configs, 1);
}

// One client fetches a page after another from a host that keeps connections in its own way:
// every page arrives whole, decoded, whatever the framing; a kept connection that the host
// closes or resets costs no failed attempt, unless the new connection fails too; a badly framed
// or cut answer is a failed attempt and its connection is left.
TEST_F(TlsFetch, HostsThatKeepConnectionsTheirOwnWay) {
  for (const KeptHostCase& c : KeptHostCases()) {
    SCOPED_TRACE(c.label);
    TestGeoHost secure(c.script, 0, "127.0.0.1", TlsStreamMaker(Pki().for_host));
    {
      GeoPageFetcher fetcher(Limits(secure));
      for (int n = 0; n < kKeptCaseFetches; ++n) {
        SCOPED_TRACE(KeptCasePath(n));
        const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, KeptCasePath(n));
        const bool failed = std::find(c.failed.begin(), c.failed.end(), n) != c.failed.end();
        EXPECT_TRUE(answer.secure);
        EXPECT_FALSE(answer.ended_by_deadline);
        if (failed) {
          EXPECT_TRUE(answer.text.size() < 50 || IsCutAnswer(answer)) << answer.text;
        } else {
          EXPECT_EQ(answer.text,
                    KeptPageFor(KeptCasePath(n), c.framing, c.status_line, c.head_lines).decoded);
          EXPECT_FALSE(IsCutAnswer(answer));
        }
      }
    }
    EXPECT_TRUE(secure.WaitForConnections(c.connections, 5s));
    const std::vector<ReceivedRequest> connections = secure.Requests();
    EXPECT_EQ(connections.size(), c.connections);
    std::size_t requests = 0;
    for (const ReceivedRequest& connection : connections) requests += connection.requests;
    EXPECT_EQ(requests, c.requests);
  }
}

// A request that fails before its answer, as the fetch's calls show it: only a reused connection
// is given a second chance, on a new connection, and only one; a connection that the host has
// closed while it was idle is left before any send.
TEST_F(TlsFetch, KeptConnectionThatFailsBeforeItsAnswer) {
  using After = HostReply::After;
  const auto close_after = [](const std::string& request) {
    HostReply reply = EchoKept(request);
    reply.after = After::kClose;
    return reply;
  };
  struct Case {
    const char* label;
    TestGeoHost::KeptScript script;
    std::vector<int> refused_sends;  // the sends, counted from 0 over the fetcher's life
    // The fetch's look at an idle connection never waits; here it waits for the host's close,
    // which is on its way, so that the look sees it.
    bool idle_look_waits_for_the_close;
    std::vector<std::string> calls;  // each fetch's handshakes and sends
    std::optional<int> failed;       // the fetch that fails
    std::string_view cause = "";     // and its cause
  } cases[] = {
      {"a new connection closed as the request arrives",
       [](const std::string& request, int connection, int) {
         return connection == 0 ? HostReply{"", After::kClose} : EchoKept(request);
       },
       {},
       false,
       {"handshake, send", "handshake, send", "send"},
       0},
      {"a send refused on a reused connection",
       [](const std::string& request, int, int) { return EchoKept(request); },
       {1},
       false,
       {"handshake, send", "refused send, handshake, send", "send"}},
      {"a send refused on the reused connection and on the new one",
       [](const std::string& request, int, int) { return EchoKept(request); },
       {1, 2},
       false,
       {"handshake, send", "refused send, handshake, refused send", "handshake, send"},
       1,
       kRequestNotSentCause},
      {"a close after every answer, seen while idle",
       [&](const std::string& request, int, int) { return close_after(request); },
       {},
       true,
       {"handshake, send", "handshake, send", "handshake, send"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost secure(c.script, 0, "127.0.0.1", TlsStreamMaker(Pki().for_host));
    std::string calls;
    int sends = 0;
    TlsCalls tls_calls;
    tls_calls.start = [&](TlsClientConfig& config, PageSocket& socket, std::string_view host,
                          std::chrono::microseconds bound) {
      calls += calls.empty() ? "handshake" : ", handshake";
      return StartTls(config, socket, host, bound);
    };
    tls_calls.send = [&](TlsConnection& connection, std::string_view bytes,
                         std::chrono::microseconds bound) -> std::ptrdiff_t {
      const bool refused = std::ranges::count(c.refused_sends, sends++) > 0;
      calls += std::string(calls.empty() ? "" : ", ") + (refused ? "refused send" : "send");
      return refused ? -1 : SendOnTls(connection, bytes, bound);
    };
    tls_calls.receive = [&](TlsConnection& connection, char* buffer, std::size_t capacity,
                            std::chrono::microseconds bound) {
      if (bound == bound.zero() && c.idle_look_waits_for_the_close) bound = 30s;
      return ReceiveFromTls(connection, buffer, capacity, bound);
    };
    FetchLimits limits = Limits(secure);
    limits.timeout_value = kWideTimeout;
    GeoPageFetcher fetcher(limits, {}, tls_calls);
    for (int n = 0; n < static_cast<int>(c.calls.size()); ++n) {
      SCOPED_TRACE(KeptCasePath(n));
      calls.clear();
      const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, KeptCasePath(n));
      EXPECT_EQ(calls, c.calls[static_cast<std::size_t>(n)]);
      if (c.failed == n) {
        EXPECT_EQ(answer.text, "");
        EXPECT_EQ(answer.failure_cause, c.cause);
      } else {
        EXPECT_EQ(
            answer.text,
            KeptPageFor(KeptGeoPageRequest(kHost, KeptCasePath(n)), KeptFraming::kLength).decoded);
      }
    }
  }
}

// A new connection resumes the TLS session of the one before it.
TEST_F(TlsFetch, NewConnectionResumesTheSession) {
  std::vector<bool> resumed;
  std::mutex mutex;
  TestGeoHost secure(
      [](const std::string& request, int, int) {
        HostReply reply = EchoKept(request);
        reply.after = HostReply::After::kClose;
        return reply;
      },
      0, "127.0.0.1", TlsStreamMaker(Pki().for_host, {}, nullptr, [&](bool session_resumed) {
        const std::lock_guard lock(mutex);
        resumed.push_back(session_resumed);
      }));
  {
    GeoPageFetcher fetcher(Limits(secure));
    for (int n = 0; n < 3; ++n) fetcher.FetchGeoPage(kHost, KeptCasePath(n));
  }
  ASSERT_TRUE(secure.WaitForConnections(3, 5s));
  const std::lock_guard lock(mutex);
  EXPECT_EQ(resumed, (std::vector<bool>{false, true, true}));
}

// The host may move in the middle of a run, and with an answer too short to count as a page:
// the move is still seen, and kept.
TEST_F(TlsFetch, MoveOnALaterFetchIsSeenWhateverItsLength) {
  const std::string plain_page = "HTTP/1.0 200 OK\r\n\r\n" + PatternBytes(100);
  const auto short_move = [](std::string_view path) {
    return "HTTP/1.0 301 M\nLocation:https://" + std::string(kHost) + std::string(path) + "\n";
  };
  ASSERT_LT(short_move("/iso/ae").size(), 50u);
  TestGeoHost late_mover([&](const std::string& request, int) {
    // "GET ", the path, " HTTP/1.0"
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    return HostReply::Answer(path == "/iso/ad" ? plain_page : short_move(path));
  });
  TestGeoHost secure = TlsTestGeoHost(
      [](const std::string& request, int) { return EchoKept(request); }, Pki().for_host);
  GeoPageFetcher fetcher(
      {.port = late_mover.port(), .secure_port = secure.port(), .timeout_value = kShortTimeout});
  const GeoPageAnswer before = fetcher.FetchGeoPage(kHost, "/iso/ad");
  EXPECT_EQ(before.text, plain_page);
  EXPECT_FALSE(before.secure);
  for (const char* path : {"/iso/ae", "/iso/ad"}) {
    SCOPED_TRACE(path);
    const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, path);
    EXPECT_EQ(answer.text,
              KeptPageFor(KeptGeoPageRequest(kHost, path), KeptFraming::kLength).decoded);
    EXPECT_TRUE(answer.secure);
  }
  ASSERT_TRUE(late_mover.WaitForConnections(2, 5s));
  EXPECT_EQ(late_mover.Requests().size(), 2u);
}

// A move is told before a cut answer: one that falls short of its announced length still moves
// the page, as its head says all there is to say.
TEST_F(TlsFetch, MoveShortOfItsLengthStillMoves) {
  TestGeoHost secure = TlsTestGeoHost(
      [](const std::string&, int) { return HostReply::Answer(ToCloseAnswer(PatternBytes(100))); },
      Pki().for_host);
  TestGeoHost cut_mover([](const std::string& request, int) {
    HostReply move = MoveToHttps(request, kHost);
    move.bytes.replace(move.bytes.find("Content-Length: 0"), 17, "Content-Length: 90");
    return move;
  });
  GeoPageFetcher fetcher(
      {.port = cut_mover.port(), .secure_port = secure.port(), .timeout_value = kShortTimeout});
  const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, "/iso/ad");
  EXPECT_TRUE(answer.secure);
  EXPECT_EQ(answer.text, ToCloseAnswer(PatternBytes(100)));
}

// Over HTTPS a redirect is what the host answers, even to the same page or back to plain HTTP:
// nothing is followed, so no loop can start.
TEST_F(TlsFetch, RedirectOverHttpsIsTheAnswer) {
  const std::string to_http = "HTTP/1.1 301 Moved Permanently\r\nLocation: http://" +
                              std::string(kHost) + "/iso/ad\r\n\r\n";
  const std::string to_https =
      "HTTP/1.1 302 Found\r\nLocation: https://" + std::string(kHost) + "/iso/ad\r\n\r\n";
  for (const std::string& redirect : {to_http, to_https}) {
    SCOPED_TRACE(redirect);
    TestGeoHost secure = TlsTestGeoHost(
        [&](const std::string&, int) { return HostReply::Answer(redirect); }, Pki().for_host);
    GeoPageFetcher fetcher(Limits(secure));
    EXPECT_EQ(fetcher.FetchGeoPage(kHost, "/iso/ad").text, redirect);
    EXPECT_EQ(fetcher.FetchGeoPage(kHost, "/iso/ad").text, redirect);
    ASSERT_TRUE(secure.WaitForConnections(2, 5s));
    EXPECT_EQ(secure.Requests().size(), 2u);
  }
  ASSERT_TRUE(mover_.WaitForConnections(2, 5s));
  EXPECT_EQ(mover_.Requests().size(), 2u);  // one per fetcher
}

// A certificate that fails verification is said as such, with the platform's reason on one
// line, after one handshake; the host never sees the request.
TEST_F(TlsFetch, CertificateThatFailsVerificationIsReported) {
  for (const RefusedCertificateCase& c : RefusedCertificateCases(Pki())) {
    SCOPED_TRACE(c.label);
    TestGeoHost secure =
        TlsTestGeoHost([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); },
                       c.certificate);
    GeoPageFetcher fetcher(Limits(secure));
    const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, "/iso/ad");
    EXPECT_EQ(answer.text, "");
    EXPECT_TRUE(answer.secure);
    ASSERT_TRUE(answer.certificate_problem);
    EXPECT_NE(*answer.certificate_problem, "");
    EXPECT_EQ(answer.certificate_problem->find_first_of("\r\n"), std::string::npos);
    ASSERT_TRUE(secure.WaitForConnections(1, 5s));
    EXPECT_EQ(secure.Requests().at(0).bytes, "");
  }
}

// The host's certificate is checked against the name asked for, not against the address.
TEST_F(TlsFetch, NameIsCheckedAsAsked) {
  TestGeoHost secure = TlsTestGeoHost(
      [](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); }, Pki().for_host);
  TestGeoHost mover(
      [](const std::string& request, int) { return MoveToHttps(request, "127.0.0.1"); });
  GeoPageFetcher fetcher(
      {.port = mover.port(), .secure_port = secure.port(), .timeout_value = kShortTimeout});
  const GeoPageAnswer answer = fetcher.FetchGeoPage("127.0.0.1", "/iso/ad");
  EXPECT_TRUE(answer.certificate_problem) << answer.text;
}

// Over TLS the answer is every decrypted byte up to the close, whether or not the host says
// close_notify first; a host that fails in the handshake or after it gives what came before,
// as a plain host does, and never a certificate problem. A host that falls silent costs one wait
// that runs out, and no other wait runs out. The waits are wide; the one that can only end in
// silence, once the host has said all it will, is cut short by the test.
TEST_F(TlsFetch, KeepsEveryByteTheHostSendsOverTls) {
  constexpr auto kSilence = 200ms;
  for (const TlsReplyCase& c : TlsReplyCases()) {
    SCOPED_TRACE(c.label);
    TestGeoHost secure = TlsTestGeoHost([&](const std::string&, int) { return c.reply; },
                                        Pki().for_host, [&](int) { return c.handshake; });
    const bool silent_in_handshake = c.handshake == TlsHandshake::kSilentAfterHello;
    const bool silent_after_reply =
        c.handshake == TlsHandshake::kComplete && c.reply.after == HostReply::After::kSilence;
    std::size_t received = 0;
    int waits_run_out = 0;
    TlsCalls tls_calls;
    tls_calls.start = [&](TlsClientConfig& config, PageSocket& socket, std::string_view host,
                          std::chrono::microseconds bound) {
      if (silent_in_handshake) bound = std::min<std::chrono::microseconds>(bound, kSilence);
      TlsStart start = StartTls(config, socket, host, bound);
      if (start.status == TlsStartStatus::kFailed && start.failure == TlsFailure::kTimedOut) {
        ++waits_run_out;
      }
      return start;
    };
    tls_calls.receive = [&](TlsConnection& connection, char* buffer, std::size_t capacity,
                            std::chrono::microseconds bound) {
      if (silent_after_reply && received == c.kept) {
        bound = std::min<std::chrono::microseconds>(bound, kSilence);
      }
      const SocketReceive got = ReceiveFromTls(connection, buffer, capacity, bound);
      if (got.status == ReceiveStatus::kData) received += got.count;
      if (got.status == ReceiveStatus::kTimedOut && bound > bound.zero()) ++waits_run_out;
      return got;
    };
    FetchLimits limits = Limits(secure);
    limits.timeout_value = kWideTimeout;
    GeoPageFetcher fetcher(limits, {}, tls_calls);
    const Clock::time_point start = Clock::now();
    const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, "/iso/ad");
    EXPECT_LT(Clock::now() - start, WaitBound(kWideTimeout)) << "no wide wait runs out";
    EXPECT_EQ(waits_run_out, silent_in_handshake || silent_after_reply ? 1 : 0);
    EXPECT_EQ(answer.text, c.reply.bytes.substr(0, c.kept));
    EXPECT_TRUE(answer.secure);
    EXPECT_FALSE(answer.certificate_problem);
    EXPECT_FALSE(answer.ended_by_deadline);
    EXPECT_EQ(answer.failure_cause, c.cause);
  }
}

// The rule for cut answers holds over TLS as over plain HTTP: a close without close_notify, or a
// reset, that leaves the body short of its announced length cuts the answer, and so does the
// deadline when no length is announced.
TEST_F(TlsFetch, TellsCutAnswersFromWholeOnesOverTls) {
  const std::string body(4000, 'b');
  const std::string half = body.substr(0, body.size() / 2);
  const auto page = [](bool with_length, std::string_view length_of, std::string_view part) {
    std::string header = "HTTP/1.0 200 OK\r\n";
    if (with_length) header += "Content-Length: " + std::to_string(length_of.size()) + "\r\n";
    return header + "\r\n" + std::string(part);
  };
  const auto chunked = [&](bool whole) {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfa0\r\n" + body + "\r\n" +
           (whole ? "0\r\n\r\n" : "");
  };
  const auto without_close_notify = [](std::string bytes) {
    HostReply reply = HostReply::Answer(std::move(bytes));
    reply.close_notify = false;
    return reply;
  };
  using After = HostReply::After;
  // Only a close, a reset or the deadline ends these answers: the waits are wide, and the
  // deadline runs out only where the host trickles for 4 s (100 bytes every 100 ms) against a
  // deadline of 2 s, long after the handshake; elsewhere it is the fetch's own 60 s.
  constexpr auto kTrickleDeadline = 2s;
  struct Case {
    const char* label;
    HostReply reply;
    bool ended_by_deadline;
    bool cut;
  } cases[] = {
      {"whole, a close without close_notify", without_close_notify(page(true, body, body)), false,
       false},
      {"half, a close without close_notify", without_close_notify(page(true, body, half)), false,
       true},
      {"half, a reset", {page(true, body, half), After::kReset, 0, 0ms, 50ms}, false, true},
      {"no length, a close without close_notify", without_close_notify(page(false, body, half)),
       false, false},
      {"no length, a trickle past the deadline",
       {page(false, body, body), After::kClose, 100, 100ms},
       true,
       true},
      {"chunked, whole", HostReply::Answer(chunked(true)), false, false},
      {"chunked, without its last chunk, a close", HostReply::Answer(chunked(false)), false, true},
      {"chunked, without its last chunk, a reset",
       {chunked(false), After::kReset, 0, 0ms, 50ms},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost secure =
        TlsTestGeoHost([&](const std::string&, int) { return c.reply; }, Pki().for_host);
    FetchLimits limits = Limits(secure);
    limits.timeout_value = kWideTimeout;
    if (c.ended_by_deadline) limits.deadline = kTrickleDeadline;
    const GeoPageAnswer answer = GeoPageFetcher(limits).FetchGeoPage(kHost, "/iso/ad");
    EXPECT_TRUE(answer.secure);
    if (c.reply.bytes.find("chunked") == std::string::npos) {
      EXPECT_EQ(answer.text, c.reply.bytes.substr(0, answer.text.size()));
    } else {
      EXPECT_EQ(answer.text, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body);
    }
    EXPECT_EQ(answer.ended_by_deadline, c.ended_by_deadline);
    EXPECT_EQ(IsCutAnswer(answer), c.cut);
  }
}

// On the kept connection a head that never ended is a cut answer however the receiving ended,
// and an answer that does not begin with a status line cannot be framed: either is a failed
// attempt, and the next fetch gets the page on a new connection. A 204 or 304 has no body
// whatever length it announces: it is whole, and the connection goes on.
TEST_F(TlsFetch, HeadThatNeverEndedIsACutAnswer) {
  const std::string half_head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 300\r\nX-Pad: xx";
  const std::string fragment = "<li><a href=\"https://a.example/\">a</a></li>\r\n";
  const auto without_close_notify = [](std::string bytes) {
    HostReply reply = HostReply::Answer(std::move(bytes));
    reply.close_notify = false;
    return reply;
  };
  const auto kept = [](std::string bytes) {
    return HostReply{std::move(bytes), HostReply::After::kKeep};
  };
  using After = HostReply::After;
  struct Case {
    const char* label;
    HostReply first;
    std::string_view cause;  // AttemptFailureCause of the first answer; empty for a whole one
    std::size_t connections;
  } cases[] = {
      {"a head cut by a close without close_notify", without_close_notify(half_head),
       "the answer was cut short (the head was not complete)", 2},
      {"a head cut by close_notify and a close", HostReply::Answer(half_head),
       "the answer was cut short (the head was not complete)", 2},
      {"a head cut by close_notify alone",
       {half_head, After::kNotifyThenSilence},
       "the answer was cut short (the head was not complete)",
       2},
      {"a head cut by a reset",
       {half_head, After::kReset, 0, 0ms, 50ms},
       "the connection was reset",
       2},
      {"a head cut by silence",
       {half_head, After::kSilence},
       "no answer in time while receiving",
       2},
      {"a fragment without a head, then a close", without_close_notify(fragment),
       "the answer's framing was broken (no status line)", 2},
      {"304 with a length", kept("HTTP/1.1 304 Not Modified\r\nContent-Length: 300\r\n\r\n"), "",
       1},
      {"204 with a length", kept("HTTP/1.1 204 No Content\r\nContent-Length: 300\r\n\r\n"), "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost secure(
        [&](const std::string& request, int connection, int on_connection) {
          return connection == 0 && on_connection == 0 ? c.first : EchoKept(request);
        },
        0, "127.0.0.1", TlsStreamMaker(Pki().for_host));
    {
      GeoPageFetcher fetcher(Limits(secure));
      const GeoPageAnswer first = fetcher.FetchGeoPage(kHost, "/iso/ad");
      EXPECT_TRUE(first.secure);
      EXPECT_FALSE(first.ended_by_deadline);
      if (c.cause.empty()) {
        EXPECT_EQ(first.text, c.first.bytes);
        EXPECT_FALSE(IsCutAnswer(first));
        EXPECT_EQ(first.failure_cause, "");
      } else {
        EXPECT_TRUE(first.text.empty() || IsCutAnswer(first)) << first.text;
        EXPECT_EQ(AttemptFailureCause(first), c.cause);
      }
      const GeoPageAnswer again = fetcher.FetchGeoPage(kHost, "/iso/ad");
      EXPECT_EQ(again.text,
                KeptPageFor(KeptGeoPageRequest(kHost, "/iso/ad"), KeptFraming::kLength).decoded);
      EXPECT_FALSE(IsCutAnswer(again));
    }
    EXPECT_TRUE(secure.WaitForConnections(c.connections, 10s));
    EXPECT_EQ(secure.Requests().size(), c.connections);
  }
}

// A handshake that cannot be made fails the attempt as any other failure does, never as a
// certificate problem, and says why: the library's own reason, on one line, when TLS itself
// refused.
TEST_F(TlsFetch, HandshakeThatFailsSaysWhy) {
  const auto tls_host = [](TlsHandshake handshake) {
    return [handshake] {
      return std::make_unique<TestGeoHost>(
          [](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); }, 0,
          "127.0.0.1", TlsStreamMaker(Pki().for_host, [handshake](int) { return handshake; }));
    };
  };
  constexpr std::string_view kRefused = "the TLS handshake failed (";
  struct Case {
    const char* label;
    std::function<std::unique_ptr<TestGeoHost>()> secure;  // null: nothing listens on the port
    std::string_view cause;  // for kRefused, the start: the library's reason follows
  } cases[] = {
      {"a host that speaks only TLS 1.1", tls_host(TlsHandshake::kOnlyTls11), kRefused},
      {"a host that speaks only TLS 1.0", tls_host(TlsHandshake::kOnlyTls10), kRefused},
      {"a plain HTTP host, waiting for the end of a request that never comes",
       [] {
         return std::make_unique<TestGeoHost>([](const std::string&, int) {
           return HostReply::Answer("HTTP/1.0 200 OK\r\n\r\n" + std::string(1000, 'x'));
         });
       },
       "no answer in time during the TLS handshake"},
      {"nothing listens on the port", nullptr, "the connection was refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::unique_ptr<TestGeoHost> secure = c.secure ? c.secure() : nullptr;
    FetchLimits limits = Limits(mover_);
    limits.secure_port = secure ? secure->port() : UnusedPort();
    const GeoPageAnswer answer = GeoPageFetcher(limits).FetchGeoPage(kHost, "/iso/ad");
    EXPECT_EQ(answer.text, "");
    EXPECT_TRUE(answer.secure);
    EXPECT_FALSE(answer.certificate_problem);
    if (c.cause == kRefused) {
      EXPECT_TRUE(answer.failure_cause.starts_with(kRefused)) << answer.failure_cause;
      EXPECT_TRUE(answer.failure_cause.ends_with(")")) << answer.failure_cause;
      EXPECT_GT(answer.failure_cause.size(), kRefused.size() + 1) << "a reason";
      EXPECT_EQ(answer.failure_cause.find_first_of("\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(answer.failure_cause, c.cause);
    }
    if (secure) {
      ASSERT_TRUE(secure->WaitForConnections(1, 5s));
      EXPECT_EQ(secure->Requests().at(0).bytes.find("GET "), std::string::npos)
          << "no request without TLS";
    }
  }
}

// Loads text as OpenSSL's configuration, into this process's library, which the fetch shares;
// false when OpenSSL refuses it.
bool LoadOpenSslConfiguration(std::string_view text) {
  OPENSSL_init_ssl(0, nullptr);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  std::unique_ptr<CONF, decltype(&NCONF_free)> conf(NCONF_new(nullptr), &NCONF_free);
  long error_line = 0;
  return bio && conf && NCONF_load_bio(conf.get(), bio.get(), &error_line) == 1 &&
         CONF_modules_load(conf.get(), nullptr, 0) == 1;
}

// A system whose OpenSSL configuration lets the old versions through (TLS 1.0 the least, the
// lowest security level, as legacy crypto policies set them) still gets no page from a host
// below TLS 1.2: the fetch neither takes the library's defaults for its versions nor trusts one
// setting alone. Under the library's own defaults its security level would refuse these hosts
// before the fetch's own rules came into play.
TEST_F(TlsFetch, HostBelowTls12IsRefusedWhateverTheSystemAllows) {
  ASSERT_TRUE(LoadOpenSslConfiguration(
      "openssl_conf = legacy\n[legacy]\nssl_conf = ssl\n[ssl]\nsystem_default = old\n"
      "[old]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n"));
  for (const TlsHandshake handshake : {TlsHandshake::kOnlyTls10, TlsHandshake::kOnlyTls11}) {
    SCOPED_TRACE(handshake == TlsHandshake::kOnlyTls10 ? "TLS 1.0" : "TLS 1.1");
    TestGeoHost secure =
        TlsTestGeoHost([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); },
                       Pki().for_host, [handshake](int) { return handshake; });
    const GeoPageAnswer answer = GeoPageFetcher(Limits(secure)).FetchGeoPage(kHost, "/iso/ad");
    EXPECT_EQ(answer.text, "");
    EXPECT_FALSE(answer.certificate_problem);
    EXPECT_TRUE(answer.failure_cause.starts_with("the TLS handshake failed ("))
        << answer.failure_cause;
    ASSERT_TRUE(secure.WaitForConnections(1, 5s));
    EXPECT_EQ(secure.Requests().at(0).bytes, "");
  }
  // The later tests of this process run under the library's own defaults again.
  EXPECT_TRUE(LoadOpenSslConfiguration(
      "openssl_conf = plain\n[plain]\nssl_conf = ssl\n[ssl]\nsystem_default = own\n"
      "[own]\nMinProtocol = None\nCipherString = DEFAULT\n"));
}

// Without the system's TLS library (libssl.so.3 missing, or a call of it) the answer says so,
// which no retry mends; when TLS cannot be set up for another reason the attempt fails as any
// other does. Either way nothing goes to the HTTPS port, and never a certificate problem.
TEST_F(TlsFetch, NoTlsIsSaidBeforeAnyConnection) {
  TestGeoHost secure = TlsTestGeoHost(
      [](const std::string&, int) { return HostReply::Answer("page"); }, Pki().for_host);
  struct Case {
    const char* label;
    bool library_loads;
    std::string_view cause;
  } cases[] = {
      {"the library is missing", false, ""},
      {"the library is there but TLS is not set up", true, "TLS could not be set up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TlsCalls tls_calls;
    tls_calls.library_loads = [&] { return c.library_loads; };
    tls_calls.make_config = [] { return TlsClientConfigPtr(); };
    GeoPageFetcher fetcher(Limits(secure), {}, tls_calls);
    for (const char* path : {"/iso/ad", "/iso/ae"}) {
      SCOPED_TRACE(path);
      const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, path);
      EXPECT_EQ(answer.text, "");
      EXPECT_TRUE(answer.secure);
      EXPECT_EQ(answer.tls_library_missing, !c.library_loads);
      EXPECT_EQ(answer.failure_cause, c.cause);
      EXPECT_FALSE(answer.certificate_problem);
    }
  }
  EXPECT_TRUE(secure.WaitForConnections(0, 1s));
  EXPECT_TRUE(secure.Requests().empty()) << "no connection to the HTTPS port";
}

// The deadline and the cap hold over TLS as they do over plain HTTP.
TEST_F(TlsFetch, EndsAtTheDeadlineAndTheCap) {
  // A byte every 100 ms never lets a wide wait run out: only the deadline, at 2 s and long after
  // the handshake, ends this fetch, with at most 21 bytes; the host alone would take 100 s.
  constexpr auto kDeadline = 2s;
  TestGeoHost trickle = TlsTestGeoHost(
      [](const std::string&, int) {
        return HostReply{ToCloseAnswer(PatternBytes(1000)), HostReply::After::kClose, 1, 100ms};
      },
      Pki().for_host);
  GeoPageFetcher slow({.port = mover_.port(),
                       .secure_port = trickle.port(),
                       .timeout_value = kWideTimeout,
                       .deadline = kDeadline});
  const Clock::time_point start = Clock::now();
  const GeoPageAnswer trickled = slow.FetchGeoPage(kHost, "/iso/ad");
  const Clock::duration elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, kDeadline);
  EXPECT_LT(elapsed, kDeadline + WaitBound(kWideTimeout)) << "the deadline ends the last wait";
  EXPECT_TRUE(trickled.ended_by_deadline);
  EXPECT_LT(trickled.text.size(), 50u);
  EXPECT_EQ(trickled.text, ToCloseAnswer(PatternBytes(1000)).substr(0, trickled.text.size()));

  constexpr std::size_t kCap = 1000000;
  const std::string large_answer = ToCloseAnswer(PatternBytes(kCap + 50000));
  TestGeoHost large = TlsTestGeoHost(
      [&](const std::string&, int) { return HostReply::Answer(large_answer); }, Pki().for_host);
  FetchLimits limits = Limits(large);
  limits.timeout_value = kWideTimeout;
  limits.max_bytes = kCap;
  const GeoPageAnswer capped = GeoPageFetcher(limits).FetchGeoPage(kHost, "/iso/ad");
  EXPECT_EQ(capped.text, large_answer.substr(0, kCap));
  EXPECT_TRUE(capped.reached_cap);
}

}  // namespace
