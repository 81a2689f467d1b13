#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fetch/geo_page_answer.h"
#include "fetch/kept_connection.h"
#include "net/page_socket.h"
#include "net/tls_connection.h"
#include "net/transport.h"

/// The most bytes one fetch keeps; a geo page is tens of kilobytes.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{64} << 20;

/// The limits of one fetch.
struct FetchLimits {
  std::uint16_t port = 80;
  /// The port of HTTPS, once the host has moved there.
  std::uint16_t secure_port = 443;
  /// The connection's timeout value, from which every wait's bound comes. Its unit is that of
  /// WaitBound: each 1024 is a whole second and each unit left over 1024 microseconds, so 5500
  /// is a bound of 5.389120 s.
  std::int32_t timeout_value = 5500;
  /// The longest one fetch lasts from its start, however the host trickles its bytes.
  std::chrono::milliseconds deadline{60000};
  std::size_t max_bytes = kMaxResponseBytes;
};

/// The whole request, five lines each ending in CR LF: for a path of n bytes and a host of m
/// bytes, 109 + n + m bytes.
std::string GeoPageRequest(std::string_view host, std::string_view path);

/// The request on a kept connection: GeoPageRequest's lines, the first ending in HTTP/1.1.
std::string KeptGeoPageRequest(std::string_view host, std::string_view path);

/// Fetches geo pages with one HTTP/1.0 GET each, over a fresh connection each, and keeps the
/// address of the host from its first successful lookup for as long as it lives. Once the host
/// has moved to HTTPS (see IsMoveToHttps), every fetch from it goes there, as HTTP/1.1 over one
/// kept TLS connection for as long as the host keeps it; the connection is closed with
/// close_notify when the fetcher goes.
class GeoPageFetcher {
 public:
  explicit GeoPageFetcher(FetchLimits limits = {}, PageSocketCalls calls = {},
                          TlsCalls tls_calls = {});
  // The kept connection holds on to this fetcher's calls.
  GeoPageFetcher(const GeoPageFetcher&) = delete;
  GeoPageFetcher& operator=(const GeoPageFetcher&) = delete;

  /// Downloads path from host and gives its answer up to the size cap: the head as received and
  /// the body decoded, ending as its framing says (see AnswerFramer), over plain HTTP as an
  /// answer on a connection of its own (an answer without a status line, or whose head the
  /// host's close ends, is every byte up to the close, unchanged), over HTTPS as one on the kept
  /// connection. Never fails: a failure shows only as a short, empty or cut result, with its
  /// cause where the connection saw one (see GeoPageAnswer::failure_cause); an answer that cannot
  /// be framed gives no text. Nothing is read after the answer's end: a connection of its own is
  /// then closed without waiting for the host. The lookup, the connect, the send and every
  /// receive each wait at most one bound, and the whole fetch ends at its deadline: the bytes so
  /// far are the answer, marked as ended by the deadline. After a failed or unanswered lookup, or
  /// a failed connect to the kept address, the next fetch looks the host up again.
  ///
  /// An answer over plain HTTP that moves the page to HTTPS is no answer: the same request goes
  /// at once to the host's HTTPS port, within the same deadline, and the move is kept for every
  /// later fetch from that host. Over HTTPS the TLS handshake waits at most one bound, and a
  /// redirect is an answer like any other. A certificate that fails verification gives an
  /// empty answer that says why. When the platform's TLS library cannot be loaded, the answer
  /// says so and nothing goes to the HTTPS port.
  ///
  /// A kept connection that fails before the first byte of its answer (closed, reset, or the
  /// send fails) is left, and the same request goes at once to a new connection, once a fetch.
  GeoPageAnswer FetchGeoPage(std::string_view host, std::string_view path);

 private:
  using Clock = std::chrono::steady_clock;

  GeoPageAnswer FetchOverHttp(std::string_view host, std::string_view request,
                              Clock::time_point deadline);
  GeoPageAnswer FetchOverHttps(std::string_view host, std::string_view request,
                               Clock::time_point deadline);
  // A new TLS connection to the host's HTTPS port; null after a failure, which answer tells.
  std::unique_ptr<KeptConnection> OpenKeptConnection(std::string_view host,
                                                     Clock::time_point deadline,
                                                     GeoPageAnswer& answer);
  std::chrono::microseconds BoundUntil(Clock::time_point deadline) const;
  PageSocketPtr OpenPageConnection(std::string_view host, std::uint16_t port,
                                   Clock::time_point deadline, GeoPageAnswer& answer);

  FetchLimits limits_;
  std::chrono::microseconds wait_bound_;
  PageSocketCalls calls_;
  TlsCalls tls_calls_;
  std::string host_;  // the host whose address is kept
  std::optional<Ipv4Address> address_;
  std::optional<std::string> moved_host_;  // the host that has moved to HTTPS
  TlsClientConfigPtr tls_config_;          // made at the first move
  std::unique_ptr<KeptConnection> kept_;   // after tls_config_: it goes first
};
