#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/geo_page_answer.h"
#include "fetch/kept_connection.h"
#include "fetch/proxy_settings.h"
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

/// The request through an HTTP proxy: GeoPageRequest's lines with the target in absolute form
/// ("GET http://host/path HTTP/1.0"), and a Proxy-Authorization line (Basic) after them when the
/// proxy has credentials.
std::string ProxiedGeoPageRequest(std::string_view host, std::string_view path,
                                  const ProxyServer& proxy);

/// The proxies a fetcher goes through: for plain HTTP, where each request goes to the proxy in
/// absolute form; for HTTPS, where each connection is a tunnel that the proxy opens (CONNECT).
/// None: the fetcher connects to the host itself.
struct FetchProxies {
  std::optional<ProxyServer> http;
  std::optional<ProxyServer> https;
};

/// Fetches geo pages with one HTTP/1.0 GET each, over a fresh connection each, and keeps the
/// addresses of the host from its first successful lookup for as long as it lives: each
/// connection races them (see ConnectToAnyAddress), the one that connected last first. Once the
/// host has moved to HTTPS (see IsMoveToHttps), every fetch from it goes there, as HTTP/1.1 over
/// one kept TLS connection for as long as the host keeps it; the connection is closed with
/// close_notify when the fetcher goes.
class GeoPageFetcher {
 public:
  explicit GeoPageFetcher(FetchLimits limits = {}, PageSocketCalls calls = {},
                          TlsCalls tls_calls = {}, FetchProxies proxies = {});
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
  /// a race in which no kept address connected, the next fetch looks the host up again.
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
  ///
  /// Through a proxy (see FetchProxies) the host's name is never looked up: the proxy's is, and
  /// its addresses are kept and raced as the host's would be. A plain request goes to the proxy
  /// in absolute form; an HTTPS connection is a tunnel that the proxy opens for a CONNECT to the
  /// host's HTTPS port, inside which TLS with the host's name, the kept connection and its one
  /// new connection are as without a proxy. The proxy's credentials go to that proxy alone. A
  /// proxy that answers 407 gives an empty answer that says so (proxy_refusal). A failed
  /// connection to the proxy, and any other answer than 2xx to CONNECT, are failed fetches
  /// whose cause names the proxy.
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
  // A host's name and the addresses its lookup found, the last one that connected first.
  struct KnownAddresses {
    std::string host;
    std::vector<IpAddress> addresses;
  };
  // A connection to port of host, looked up unless known holds its addresses; null after a
  // failure, which answer tells.
  PageSocketPtr OpenPageConnection(std::string_view host, std::uint16_t port,
                                   Clock::time_point deadline, GeoPageAnswer& answer,
                                   KnownAddresses& known);
  // A connection to proxy; null after a failure, whose cause answer tells with the proxy's name.
  PageSocketPtr OpenProxyConnection(const ProxyServer& proxy, Clock::time_point deadline,
                                    GeoPageAnswer& answer, KnownAddresses& known);
  // A connection to proxy that carries a tunnel to port of host; null after a failure, which
  // answer tells.
  PageSocketPtr OpenTunnel(const ProxyServer& proxy, std::string_view host, std::uint16_t port,
                           Clock::time_point deadline, GeoPageAnswer& answer);
  // The head of the proxy's answer to CONNECT, up to its empty line and nothing after it; empty
  // after a failure, which answer tells.
  std::string ReceiveTunnelAnswer(PageSocket& connection, std::string_view proxy_name,
                                  Clock::time_point deadline, GeoPageAnswer& answer);

  FetchLimits limits_;
  std::chrono::microseconds wait_bound_;
  PageSocketCalls calls_;
  TlsCalls tls_calls_;
  FetchProxies proxies_;
  KnownAddresses host_addresses_;
  KnownAddresses http_proxy_addresses_;
  KnownAddresses https_proxy_addresses_;
  std::optional<std::string> moved_host_;  // the host that has moved to HTTPS
  TlsClientConfigPtr tls_config_;          // made at the first move
  std::unique_ptr<KeptConnection> kept_;   // after tls_config_: it goes first
};
