// The geo page fetch against the test geo host on the loopback interface (on POSIX, that of the
// test's private network); the socket calls are counted, cut short or refused where the seam
// allows.

#include "fetch/geo_page_fetch.h"

#include <gtest/gtest.h>

#include "fetch/answer_judgement.h"
#include "fetch/failed_attempt_cause.h"
#include "net/address_race.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_geo_host.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A short connection timeout value for the tests: 200 gives waits of 204.8 ms.
constexpr std::int32_t kShortTimeout = 200;
const IpAddress kLoopback = Ipv4(127, 0, 0, 1);

FetchLimits ShortLimits(const TestGeoHost& host) {
  return {.port = host.port(), .timeout_value = kShortTimeout};
}

// The real socket calls, each receive's end noted in receives.
PageSocketCalls RecordingReceives(std::vector<ReceiveStatus>& receives) {
  PageSocketCalls calls;
  calls.receive = [&receives](PageSocket& socket, char* buffer, std::size_t capacity,
                              std::chrono::microseconds bound) {
    SocketReceive got = ReceiveFromSocket(socket, buffer, capacity, bound);
    receives.push_back(got.status);
    return got;
  };
  return calls;
}

GeoPageAnswer Fetch(const TestGeoHost& host, std::size_t max_bytes = kMaxResponseBytes) {
  FetchLimits limits = ShortLimits(host);
  limits.max_bytes = max_bytes;
  return GeoPageFetcher(limits).FetchGeoPage("localhost", "/iso/ad");
}

TEST(FetchGeoPage, WaitBoundComesFromTheTimeoutValue) {
  EXPECT_EQ(WaitBound(5500), 5s + 389120us);
  EXPECT_EQ(WaitBound(1024), 1s);
  EXPECT_EQ(WaitBound(200), 204800us);
}

// However many bytes the system takes per send, the rest follows until the request is out whole;
// and when it takes them all, the request is one send that the host gets in its first read.
TEST(FetchGeoPage, RequestGoesOutInOneSendAndArrivesWhole) {
  const std::string host_name = "localhost";
  const std::size_t n = host_name.size();
  const std::string expected =
      "GET /iso/ad HTTP/1.0\r\n"
      "Host: localhost\r\n"
      "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT)\r\n"
      "Accept-Language: en-us\r\n"
      "\r\n";
  ASSERT_EQ(expected.size(), 116 + n);
  EXPECT_EQ(GeoPageRequest(host_name, "/iso/ad"), expected);

  struct Case {
    const char* label;
    std::size_t most_per_send;  // 0: the system takes all it is offered
    std::size_t sends;
  } cases[] = {
      {"whole", 0, 1},
      {"ten bytes a send", 10, (116 + n + 9) / 10},
      {"one byte a send", 1, 116 + n},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost host([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); });
    std::size_t sends = 0;
    PageSocketCalls calls;
    calls.send = [&](PageSocket& socket, std::string_view bytes, std::chrono::microseconds bound) {
      ++sends;
      if (c.most_per_send) bytes = bytes.substr(0, c.most_per_send);
      return SendOnSocket(socket, bytes, bound);
    };
    EXPECT_EQ(GeoPageFetcher(ShortLimits(host), calls).FetchGeoPage(host_name, "/iso/ad").text,
              PatternBytes(100));
    EXPECT_EQ(sends, c.sends);
    ASSERT_TRUE(host.WaitForConnections(1, 5s));
    const ReceivedRequest request = host.Requests().at(0);
    EXPECT_EQ(request.bytes, expected);
    if (c.most_per_send == 0) {
      EXPECT_EQ(request.reads.at(0), 116 + n);
    }
  }
}

TEST(FetchGeoPage, KeepsEveryByteTheHostSends) {
  struct Case {
    const char* label;
    HostReply reply;
    std::size_t expected;
  } cases[] = {
      {"4096 bytes then close", HostReply::Answer(PatternBytes(4096)), 4096},
      {"10,000 bytes then close", HostReply::Answer(PatternBytes(10000)), 10000},
      {"5,000 bytes then silence", {PatternBytes(5000), HostReply::After::kSilence}, 5000},
      {"silent host", HostReply::Silent(), 0},
      {"reset after 5,000 bytes",
       {PatternBytes(5000), HostReply::After::kReset, 0, 0ms, 50ms},
       5000},
      {"slow pieces", {PatternBytes(3000), HostReply::After::kClose, 100, 5ms}, 3000},
      {"every byte value, past the first read's room", HostReply::Answer(PatternBytes(200000)),
       200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost host([&](const std::string&, int) { return c.reply; });
    const GeoPageAnswer answer = Fetch(host);
    EXPECT_EQ(answer.text, c.reply.bytes.substr(0, c.expected));
    EXPECT_FALSE(answer.ended_by_deadline);
    EXPECT_FALSE(answer.reached_cap);
  }
}

// The receiving stops at the first receive that brings no bytes: after the close, the silence or
// the failure nothing more is waited for or read.
TEST(FetchGeoPage, ReceivingEndsAtTheFirstReceiveWithoutBytes) {
  struct Case {
    const char* label;
    HostReply reply;
    ReceiveStatus end;
  } cases[] = {
      {"10,000 bytes then close", HostReply::Answer(PatternBytes(10000)), ReceiveStatus::kClosed},
      {"close at once", HostReply::Answer(""), ReceiveStatus::kClosed},
      {"5,000 bytes then silence",
       {PatternBytes(5000), HostReply::After::kSilence},
       ReceiveStatus::kTimedOut},
      {"reset after 5,000 bytes",
       {PatternBytes(5000), HostReply::After::kReset, 0, 0ms, 50ms},
       ReceiveStatus::kReset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Wine cannot show a reset: its sockets report it as the peer's close.
    if (c.end == ReceiveStatus::kReset && ResetLooksLikeClose()) continue;
    TestGeoHost host([&](const std::string&, int) { return c.reply; });
    std::vector<ReceiveStatus> receives;
    const PageSocketCalls calls = RecordingReceives(receives);
    EXPECT_EQ(GeoPageFetcher(ShortLimits(host), calls).FetchGeoPage("localhost", "/iso/ad").text,
              c.reply.bytes);
    ASSERT_FALSE(receives.empty());
    EXPECT_EQ(receives.back(), c.end);
    EXPECT_EQ(std::ranges::count(receives, ReceiveStatus::kData), receives.size() - 1);
  }
}

// One fetcher looks the host up once and keeps the address, except that a failed lookup is not
// kept and a failed connect to the kept address sends the next fetch to the lookup again.
TEST(FetchGeoPage, KeepsTheFirstFoundAddressUntilAConnectFails) {
  const std::uint16_t port = UnusedPort();
  std::optional<TestGeoHost> host;
  auto start_host = [&] {
    host.emplace([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); },
                 port);
  };
  int lookups = 0;
  bool lookup_fails = false;
  PageSocketCalls calls;
  calls.look_up = [&](std::string_view name, std::chrono::microseconds bound) -> LookUpResult {
    ++lookups;
    if (lookup_fails) return {{}, LookUpStatus::kNotFound};
    return LookUpAddresses(name, bound);
  };
  GeoPageFetcher fetcher({.port = port, .timeout_value = kShortTimeout}, calls);

  struct Step {
    const char* label;
    bool host_up;
    bool lookup_fails;
    bool answered;
    int lookups;
  } steps[] = {
      {"the lookup fails", true, true, false, 1},
      {"the lookup works", true, false, true, 2},
      {"the address is kept", true, false, true, 2},
      {"kept again", true, false, true, 2},
      {"the host is gone: the kept address is refused", false, false, false, 2},
      {"the host is back: looked up again", true, false, true, 3},
      {"kept once more", true, false, true, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    if (step.host_up && !host) start_host();
    if (!step.host_up) host.reset();
    lookup_fails = step.lookup_fails;
    EXPECT_EQ(fetcher.FetchGeoPage("localhost", "/iso/ad").text,
              step.answered ? PatternBytes(100) : "");
    EXPECT_EQ(lookups, step.lookups);
  }
}

// The addresses kept are those of the host they were looked up for: another host is looked up
// afresh, not reached at the first one's addresses.
TEST(FetchGeoPage, AnotherHostIsLookedUpAgain) {
  TestGeoHost host([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); });
  std::vector<std::string> looked_up;
  PageSocketCalls calls;
  calls.look_up = [&](std::string_view name, std::chrono::microseconds) {
    looked_up.emplace_back(name);
    return LookUpResult{{kLoopback}, LookUpStatus::kFound};
  };
  GeoPageFetcher fetcher(ShortLimits(host), calls);
  for (const char* name : {"one.example", "one.example", "two.example"}) {
    EXPECT_EQ(fetcher.FetchGeoPage(name, "/iso/ad").text, PatternBytes(100)) << name;
  }
  EXPECT_EQ(looked_up, (std::vector<std::string>{"one.example", "two.example"}));
}

// An attempt that fails on the way says why, as the connection saw it. An answer that the
// connection brought to the host's close, or whole by its announced length before any trouble,
// says nothing: it speaks for itself.
TEST(FetchGeoPage, FailedConnectionSaysWhy) {
  const std::string whole = "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 5\r\n\r\nbusy!";
  const std::string cut = "HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n" + PatternBytes(100);
  const std::string unsized = "HTTP/1.0 200 OK\r\n\r\n" + PatternBytes(100);
  using After = HostReply::After;
  struct Case {
    const char* label;
    std::optional<HostReply> reply;  // none: nothing listens on the port
    std::string_view cause;
    bool reset = false;  // Wine's sockets show a reset as the host's close, which says nothing
  } cases[] = {
      {"nothing listens on the port", std::nullopt, "the connection was refused"},
      {"a silent host", HostReply::Silent(), "no answer in time while receiving"},
      {"part of an answer, then silence", HostReply{unsized, After::kSilence},
       "no answer in time while receiving"},
      {"a whole answer, then silence", HostReply{whole, After::kSilence}, ""},
      {"a reset at once", HostReply{"", After::kReset}, "the connection was reset", true},
      {"part of an answer, then a reset", HostReply{unsized, After::kReset, 0, 0ms, 50ms},
       "the connection was reset", true},
      {"a cut answer, then a reset", HostReply{cut, After::kReset, 0, 0ms, 50ms},
       "the connection was reset", true},
      {"a whole answer, then a reset", HostReply{whole, After::kReset, 0, 0ms, 50ms}, "", true},
      {"a cut answer, then a close", HostReply::Answer(cut), ""},
      {"a whole answer, then a close", HostReply::Answer(whole), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<TestGeoHost> host;
    if (c.reply) host.emplace([&](const std::string&, int) { return *c.reply; });
    GeoPageFetcher fetcher(
        {.port = host ? host->port() : UnusedPort(), .timeout_value = kShortTimeout});
    const GeoPageAnswer answer = fetcher.FetchGeoPage("localhost", "/iso/ad");
    EXPECT_EQ(answer.text, c.reply ? c.reply->bytes : "");
    EXPECT_EQ(answer.failure_cause, c.reset && ResetLooksLikeClose() ? "" : c.cause);
    EXPECT_FALSE(answer.tls_library_missing);
  }
}

// The answer is read straight into its final place, and its room grows to the cap, not past it.
TEST(FetchGeoPage, StopsAtTheSizeCap) {
  for (std::size_t cap : {std::size_t{1} << 20, std::size_t{1000000}}) {
    SCOPED_TRACE(cap);
    TestGeoHost host(
        [&](const std::string&, int) { return HostReply::Answer(PatternBytes(cap + 50000)); });
    const GeoPageAnswer answer = Fetch(host, cap);
    EXPECT_EQ(answer.text, PatternBytes(cap));
    EXPECT_LE(answer.text.capacity(), cap);
    EXPECT_TRUE(answer.reached_cap);
    EXPECT_FALSE(answer.ended_by_deadline);
    EXPECT_EQ(answer.failure_cause, "");
  }
}

TEST(FetchGeoPage, StopsAtSixtyFourMebibytes) {
  // Made before the fetch, and waited for with the full bound: the host needs time to send it.
  const HostReply reply = HostReply::Answer(std::string(kMaxResponseBytes + 9000, 'x'));
  TestGeoHost host([&](const std::string&, int) { return reply; });
  const ResponseText response =
      GeoPageFetcher({.port = host.port()}).FetchGeoPage("localhost", "/iso/ad").text;
  EXPECT_EQ(response.size(), std::size_t{67108864});
  EXPECT_LE(response.capacity(), kMaxResponseBytes);
}

// The deadline holds however the host keeps the waits from running out: it ends the fetch as a
// silence would, with the bytes so far.
TEST(FetchGeoPage, EndsAtTheDeadline) {
  struct Case {
    const char* label;
    HostReply reply;
    std::int32_t timeout_value;
  } cases[] = {
      {"a byte every 100 ms",
       {PatternBytes(100), HostReply::After::kClose, 1, 100ms},
       kShortTimeout},
      {"silent, with waits longer than the deadline", HostReply::Silent(), 5500},
  };
  const auto deadline = 500ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost host([&](const std::string&, int) { return c.reply; });
    GeoPageFetcher fetcher(
        {.port = host.port(), .timeout_value = c.timeout_value, .deadline = deadline});
    const Clock::time_point start = Clock::now();
    const GeoPageAnswer answer = fetcher.FetchGeoPage("localhost", "/iso/ad");
    const Clock::duration elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, deadline);
    EXPECT_LT(elapsed, deadline + 2s) << "the host alone would take 10 s";
    EXPECT_LT(answer.text.size(), c.reply.bytes.size() / 2 + 1);
    EXPECT_EQ(answer.text, c.reply.bytes.substr(0, answer.text.size()));
    EXPECT_TRUE(answer.ended_by_deadline);
    EXPECT_FALSE(answer.reached_cap);
    EXPECT_EQ(answer.failure_cause, "no answer in time while receiving");
  }
}

// However the receiving ended, an answer whose announced length has arrived is whole; one that
// falls short of it, or that the deadline ended without announcing one, is cut.
TEST(FetchGeoPage, TellsCutAnswersFromWholeOnes) {
  std::string body = "<div id=\"list\">\n";
  for (int i = 0; i < 40; ++i) {
    body += "<a href=\"https://city" + std::to_string(i) + ".craigslist.org/\">city</a>\n";
  }
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const auto page = [](std::string_view header_lines, std::string_view part) {
    return "HTTP/1.0 200 OK\r\n" + std::string(header_lines) + "\r\n" + std::string(part);
  };
  const std::string half = body.substr(0, body.size() / 2);
  using After = HostReply::After;
  // Waits of 1 s against a deadline of 600 ms: only the deadline ends a silence here. The
  // trickle takes about 2 s.
  const FetchLimits limits{.timeout_value = 1024, .deadline = 600ms};
  struct Case {
    const char* label;
    HostReply reply;
    bool ended_by_deadline;
    bool cut;
    std::size_t max_bytes = kMaxResponseBytes;
  } cases[] = {
      {"a reset mid-list, with a length",
       {page(length, half), After::kReset, 0, 0ms, 50ms},
       false,
       true},
      {"a reset mid-list, without", {page("", half), After::kReset, 0, 0ms, 50ms}, false, false},
      {"a close mid-list, with a length", {page(length, half)}, false, true},
      {"a trickle past the deadline, with a length",
       {page(length, body), After::kClose, 100, 80ms},
       true,
       true},
      {"a trickle past the deadline, without",
       {page("", body), After::kClose, 100, 80ms},
       true,
       true},
      {"exactly the length, then a reset",
       {page(length, body), After::kReset, 0, 0ms, 50ms},
       false,
       false},
      {"exactly the length, then silence past the deadline: not waited for",
       {page(length, body), After::kSilence},
       false,
       false},
      {"longer than announced", {page("Content-Length: 10\r\n", body)}, false, false},
      {"two equal lengths, a close mid-list", {page(length + length, half)}, false, false},
      {"a malformed length, a close mid-list",
       {page("Content-Length: +5\r\n", half)},
       false,
       false},
      {"a length past the cap", {page(length, body)}, false, false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost host([&](const std::string&, int) { return c.reply; });
    FetchLimits case_limits = limits;
    case_limits.port = host.port();
    case_limits.max_bytes = c.max_bytes;
    const GeoPageAnswer answer = GeoPageFetcher(case_limits).FetchGeoPage("localhost", "/iso/ad");
    EXPECT_EQ(answer.text, c.reply.bytes.substr(0, answer.text.size()));
    EXPECT_EQ(answer.ended_by_deadline, c.ended_by_deadline);
    EXPECT_EQ(answer.reached_cap, c.max_bytes < c.reply.bytes.size());
    EXPECT_EQ(IsCutAnswer(answer), c.cut);
  }
}

// An answer over plain HTTP ends where its head says: at its length or the end of its chunked
// body, with nothing more read or waited for however long the host keeps the connection, or at
// the close. A head that a reset or a silence ends before its empty line is a cut answer; one
// that the host's close ends is read as older hosts send it, and so is an answer without a
// status line.
TEST(FetchGeoPage, PlainAnswerEndsWhereItsHeadSays) {
  const std::string list = "<ul class=\"geo-site-list\"><li><a href=\"https://a.example/\">a</a>";
  const std::string half_head =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 300\r\nX-Pad";
  const std::string location = "HTTP/1.0 302 Found\r\nLocation: https://a.example/";
  const std::string length = "Content-Length: " + std::to_string(list.size()) + "\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  using After = HostReply::After;
  struct Case {
    const char* label;
    HostReply reply;
    std::string text;
    bool cut;
    std::string_view cause;  // AttemptFailureCause when the answer is no page, else ""
    bool ends_by_framing;    // no receive after the answer's last byte
    bool reset = false;      // Wine's sockets show a reset as the host's close
  } cases[] = {
      {"a head cut by a reset",
       {half_head, After::kReset, 0, 0ms, 50ms},
       half_head,
       true,
       "the connection was reset",
       false,
       true},
      {"a head cut by silence",
       {half_head, After::kSilence},
       half_head,
       true,
       "no answer in time while receiving",
       false},
      {"a head that the host's close ends", HostReply::Answer(half_head), half_head, false, "",
       false},
      {"a Location as the last bytes, then the close", HostReply::Answer(location), location, false,
       "", false},
      {"no status line, to the close", HostReply::Answer(list), list, false, "", false},
      {"a length, the connection left open",
       {"HTTP/1.0 200 OK\r\n" + length + "\r\n" + list, After::kSilence},
       "HTTP/1.0 200 OK\r\n" + length + "\r\n" + list,
       false,
       "",
       true},
      {"a body longer than its length",
       {"HTTP/1.0 200 OK\r\n" + length + "\r\n" + list + "<li>more</li>", After::kSilence},
       "HTTP/1.0 200 OK\r\n" + length + "\r\n" + list,
       false,
       "",
       true},
      {"chunked, the connection left open",
       {chunked + "10\r\n" + list.substr(0, 16) + "\r\n" + "30;x=y\r\n" + list.substr(16) +
            "\r\n0\r\n\r\n",
        After::kSilence},
       chunked + list,
       false,
       "",
       true},
      {"two different lengths",
       HostReply::Answer("HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n" +
                         list),
       "", false, "the answer's framing was broken (a Content-Length that is no single length)",
       true},
      {"304 with a length, the connection left open",
       {"HTTP/1.0 304 Not Modified\r\nContent-Length: 300\r\n\r\n", After::kSilence},
       "HTTP/1.0 304 Not Modified\r\nContent-Length: 300\r\n\r\n",
       false,
       "",
       true},
      {"204 with a length",
       HostReply::Answer("HTTP/1.1 204 No Content\r\nContent-Length: 300\r\n\r\n"),
       "HTTP/1.1 204 No Content\r\nContent-Length: 300\r\n\r\n", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.reset && ResetLooksLikeClose()) continue;
    TestGeoHost host([&](const std::string&, int) { return c.reply; });
    std::vector<ReceiveStatus> receives;
    const PageSocketCalls calls = RecordingReceives(receives);
    const GeoPageAnswer answer =
        GeoPageFetcher(ShortLimits(host), calls).FetchGeoPage("localhost", "/iso/ad");
    EXPECT_EQ(answer.text, c.text);
    EXPECT_EQ(IsCutAnswer(answer), c.cut);
    EXPECT_FALSE(answer.ended_by_deadline);
    const bool page = !c.cut && !c.text.empty() && answer.failure_cause.empty();
    EXPECT_EQ(page ? "" : AttemptFailureCause(answer), c.cause);
    ASSERT_FALSE(receives.empty());
    EXPECT_EQ(receives.back() == ReceiveStatus::kData, c.ends_by_framing);
    // The host sees the connection end: closed by the tool where the answer ended by its framing.
    EXPECT_TRUE(host.WaitForConnections(1, 10s));
  }
}

TEST(PageSocket, SendOnABrokenConnectionFailsQuietly) {
  TestGeoHost host([](const std::string&, int) { return HostReply{{}, HostReply::After::kReset}; });
  PageSocketPtr socket = ConnectToAnyAddress({&kLoopback, 1}, host.port(), 5s).socket;
  ASSERT_TRUE(socket);
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  EXPECT_EQ(SendOnSocket(*socket, request, 5s), static_cast<std::ptrdiff_t>(request.size()));
  char buffer[100];
  const ReceiveStatus first = ReceiveFromSocket(*socket, buffer, sizeof buffer, 5s).status;
  // Wine cannot show a reset: its sockets report it as the peer's close.
  if (!ResetLooksLikeClose()) {
    EXPECT_EQ(first, ReceiveStatus::kReset);
  }
  // Without protection a send here would raise SIGPIPE and end the test process.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SendOnSocket(*socket, std::string(100000, 'x'), 5s), -1);
  EXPECT_NE(ReceiveFromSocket(*socket, buffer, sizeof buffer, 5s).status, ReceiveStatus::kData);
}

// The real bound: a host that accepts and stays silent costs exactly one wait of 5.389120 s.
TEST(FetchGeoPageSlow, SilentHostCostsOneWaitOfTheFullBound) {
  TestGeoHost host([](const std::string&, int) { return HostReply::Silent(); });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(GeoPageFetcher({.port = host.port()}).FetchGeoPage("localhost", "/iso/ad").text, "");
  const Clock::duration elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 5389120us);
  EXPECT_LT(elapsed, 2 * 5389120us);
}

}  // namespace
