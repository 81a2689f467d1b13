#include "fetch/geo_page_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "fetch/page_connection.h"
#include "test_geo_host.h"

namespace {

using namespace std::chrono_literals;

// A short connection timeout value for the tests: 200 gives waits of 204.8 ms.
constexpr std::int32_t kShortTimeout = 200;

std::string Bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  return bytes;
}

ResponseText Fetch(const TestGeoHost& host, std::size_t max_bytes = kMaxResponseBytes) {
  return FetchPage("localhost", "/iso/ad", host.port(), kShortTimeout, max_bytes);
}

TEST(FetchGeoPage, WaitBoundComesFromTheTimeoutValue) {
  EXPECT_EQ(WaitBound(5500), 5s + 389120us);
  EXPECT_EQ(WaitBound(1024), 1s);
  EXPECT_EQ(WaitBound(200), 204800us);
}

TEST(FetchGeoPage, RequestIsFiveLinesAndArrivesWhole) {
  const std::string host_name = "localhost";
  auto lines = GeoPageRequestLines(host_name, "/iso/ad");
  std::vector<std::size_t> sizes;
  for (const std::string& line : lines) sizes.push_back(line.size());
  const std::size_t n = host_name.size();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{22, 8 + n, 60, 24, 2}));

  TestGeoHost host([](const std::string&, int) { return HostReply::Answer(Bytes(100)); });
  EXPECT_EQ(Fetch(host), Bytes(100));
  ASSERT_TRUE(host.WaitForConnections(1, 5s));
  const ReceivedRequest request = host.Requests().at(0);
  EXPECT_EQ(request.bytes,
            "GET /iso/ad HTTP/1.0\r\n"
            "Host: localhost\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT)\r\n"
            "Accept-Language: en-us\r\n"
            "\r\n");
  EXPECT_EQ(request.bytes.size(), 116 + n);
  // TCP may join sends, never split these small ones: every read ends where a line ends.
  const std::vector<std::size_t> line_ends = {22, 30 + n, 90 + n, 114 + n, 116 + n};
  std::size_t received = 0;
  for (std::size_t read : request.reads) {
    received += read;
    EXPECT_TRUE(std::ranges::find(line_ends, received) != line_ends.end()) << received;
  }
  EXPECT_EQ(received, 116 + n);
}

TEST(FetchGeoPage, KeepsEveryByteTheHostSends) {
  struct Case {
    const char* label;
    HostReply reply;
    std::size_t expected;
  } cases[] = {
      {"4096 bytes then close", HostReply::Answer(Bytes(4096)), 4096},
      {"10,000 bytes then close", HostReply::Answer(Bytes(10000)), 10000},
      {"5,000 bytes then silence", {Bytes(5000), HostReply::After::kSilence}, 5000},
      {"silent host", HostReply::Silent(), 0},
      {"reset after 5,000 bytes", {Bytes(5000), HostReply::After::kReset, 0, 0ms, 50ms}, 5000},
      {"slow pieces", {Bytes(3000), HostReply::After::kClose, 100, 5ms}, 3000},
      {"every byte value", HostReply::Answer(Bytes(70000)), 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost host([&](const std::string&, int) { return c.reply; });
    EXPECT_EQ(Fetch(host), c.reply.bytes.substr(0, c.expected));
  }
}

TEST(FetchGeoPage, FailuresGiveAnEmptyResult) {
  EXPECT_EQ(FetchPage("no-such-host.invalid", "/iso/ad", 80, kShortTimeout), "");
  EXPECT_EQ(FetchPage("localhost", "/iso/ad", UnusedPort(), kShortTimeout), "");
}

TEST(FetchGeoPage, StopsAtTheSizeCap) {
  const std::size_t cap = 1 << 20;
  TestGeoHost host([&](const std::string&, int) { return HostReply::Answer(Bytes(cap + 50000)); });
  EXPECT_EQ(Fetch(host, cap), Bytes(cap));
}

TEST(FetchGeoPage, StopsAtSixtyFourMebibytes) {
  TestGeoHost host([&](const std::string&, int) {
    return HostReply::Answer(std::string(kMaxResponseBytes + 9000, 'x'));
  });
  // The product's own wait bound: making and sending 64 MiB can outlast the short one.
  ResponseText response = FetchPage("localhost", "/iso/ad", host.port(), 5500);
  EXPECT_EQ(response.size(), std::size_t{67108864});
}

// A receive takes at most one read; what the read brought beyond the chunk waits in the buffer.
TEST(PageConnection, HandsOutChunksOfOneRead) {
  struct Case {
    const char* label;
    HostReply reply;
    std::vector<std::size_t> chunks;
  } cases[] = {
      {"10,000 then close", HostReply::Answer(Bytes(10000)), {4096, 4096, 1808, 0}},
      {"5,000 then silence", {Bytes(5000), HostReply::After::kSilence}, {4096, 904, 0}},
      {"4096 then close", HostReply::Answer(Bytes(4096)), {4096, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestGeoHost host([&](const std::string&, int) { return c.reply; });
    PageConnection connection = OpenPageConnection("localhost", host.port(), kShortTimeout);
    ASSERT_TRUE(connection.open());
    SendPageText(connection, "GET / HTTP/1.0\r\n\r\n");
    std::this_thread::sleep_for(100ms);  // let the whole answer arrive, so one read takes it
    std::vector<std::size_t> chunks;
    std::string received;
    for (std::string chunk; chunks.empty() || !chunk.empty();) {
      chunk = ReceivePageChunk(connection, 4096);
      chunks.push_back(chunk.size());
      received += chunk;
    }
    ClosePageConnection(connection);
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(received, c.reply.bytes);
    EXPECT_EQ(ReceivePageChunk(connection, 4096), "");
  }
}

TEST(PageConnection, SendOnABrokenConnectionFailsQuietly) {
  TestGeoHost host([](const std::string&, int) { return HostReply{{}, HostReply::After::kReset}; });
  PageConnection connection = OpenPageConnection("localhost", host.port(), kShortTimeout);
  ASSERT_TRUE(connection.open());
  SendPageText(connection, "GET / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(host.WaitForConnections(1, 5s));
  std::this_thread::sleep_for(50ms);
  // Without protection the second send here would raise SIGPIPE and end the test process.
  for (int i = 0; i < 3; ++i) SendPageText(connection, std::string(100000, 'x'));
  EXPECT_EQ(ReceivePageChunk(connection, 4096), "");
  ClosePageConnection(connection);
}

TEST(PageConnection, NotOpenDoesNothing) {
  PageConnection connection = OpenPageConnection("localhost", UnusedPort(), kShortTimeout);
  EXPECT_FALSE(connection.open());
  SendPageText(connection, "x");
  EXPECT_EQ(ReceivePageChunk(connection, 4096), "");
  ClosePageConnection(connection);
}

// The real bound: a host that accepts and stays silent costs exactly one wait of 5.389120 s.
TEST(FetchGeoPageSlow, SilentHostCostsOneWaitOfTheFullBound) {
  TestGeoHost host([](const std::string&, int) { return HostReply::Silent(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FetchPage("localhost", "/iso/ad", host.port(), 5500), "");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 5389120us);
  EXPECT_LT(elapsed, 2 * 5389120us);
}

}  // namespace
