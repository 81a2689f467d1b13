// The Schannel layer against peers that are no TLS server, on the loopback interface: the
// handshake fails quietly, within its bound, never as a certificate problem, and says how. (The
// handshake with real TLS hosts is tested from Linux, by wine_fetch_test.cpp.)

#include <gtest/gtest.h>

#include <chrono>

#include "net/address_race.h"
#include "net/tls_connection.h"
#include "test_geo_host.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const IpAddress kLoopback = Ipv4(127, 0, 0, 1);

// A peer that reads the client's first bytes (its hello) into hello, then does what reply says
// and goes no further.
HostStreamMaker AfterHello(const HostReply& reply, std::string& hello) {
  return [&reply, &hello](HostSocket socket, int,
                          const StopSignal& stop) -> std::unique_ptr<HostStream> {
    char buffer[4096];
    if (stop.WaitReadable(socket, 5000) == StopSignal::Wait::kReady) {
      const std::ptrdiff_t got = ReceiveSome(socket, buffer, sizeof buffer);
      if (got > 0) hello.assign(buffer, static_cast<std::size_t>(got));
    }
    if (!reply.bytes.empty()) SendAll(socket, reply.bytes);
    if (reply.after == HostReply::After::kSilence) {
      while (stop.WaitReadable(socket, -1) == StopSignal::Wait::kReady &&
             ReceiveSome(socket, buffer, sizeof buffer) > 0) {
      }
    }
    CloseHostSocket(socket, reply.after == HostReply::After::kReset);
    return nullptr;
  };
}

TEST(SchannelTls, HandshakeWithAPeerThatIsNoTlsServerFails) {
  const TlsClientConfigPtr config = MakeTlsClientConfig();
  ASSERT_TRUE(config);
  struct Case {
    const char* label;
    HostReply reply;
    TlsFailure failure;
  } cases[] = {
      {"answers plain HTTP", HostReply::Answer("HTTP/1.0 200 OK\r\n\r\n" + std::string(500, 'x')),
       TlsFailure::kRefused},
      {"answers with a TLS record header and garbage",
       HostReply::Answer(std::string("\x16\x03\x03\x00\x05hello", 10)), TlsFailure::kRefused},
      {"closes at once", HostReply::Answer(""), TlsFailure::kClosed},
      {"resets", {{}, HostReply::After::kReset}, TlsFailure::kReset},
      {"stays silent", HostReply::Silent(), TlsFailure::kTimedOut},
  };
  const auto bound = 1s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string hello;
    TestGeoHost host([](const std::string&, int) { return HostReply::Silent(); }, 0, "127.0.0.1",
                     AfterHello(c.reply, hello));
    PageSocketPtr socket = ConnectToAnyAddress({&kLoopback, 1}, host.port(), 5s).socket;
    ASSERT_TRUE(socket);
    const Clock::time_point start = Clock::now();
    const TlsStart tls = StartTls(*config, *socket, "localhost", bound);
    const Clock::duration elapsed = Clock::now() - start;
    EXPECT_EQ(tls.status, TlsStartStatus::kFailed);
    EXPECT_FALSE(tls.connection);
    EXPECT_EQ(tls.certificate_problem, "");
    // Wine's sockets show a reset as the peer's close; its Schannel waits for the rest of a
    // record that is no record until the close, where Windows' refuses it at once.
    const bool seen_as_close =
        (c.failure == TlsFailure::kReset && ResetLooksLikeClose()) ||
        (c.failure == TlsFailure::kRefused && tls.failure == TlsFailure::kClosed);
    EXPECT_EQ(tls.failure, seen_as_close ? TlsFailure::kClosed : c.failure);
    EXPECT_EQ(tls.reason.empty(), tls.failure != TlsFailure::kRefused) << tls.reason;
    EXPECT_EQ(tls.reason.find_first_of("\r\n"), std::string::npos) << tls.reason;
    if (c.reply.after == HostReply::After::kSilence) {
      EXPECT_GE(elapsed, bound);
      EXPECT_LT(elapsed, bound + 2s);
    } else {
      EXPECT_LT(elapsed, bound) << "the peer's answer ends the handshake, not the bound";
    }
    socket.reset();
    ASSERT_TRUE(host.WaitForConnections(1, 10s));
    EXPECT_TRUE(hello.starts_with("\x16\x03")) << "a TLS handshake record";
  }
}

}  // namespace
