#include "fetch/geo_page_fetch.h"

#include <algorithm>
#include <utility>

#include "fetch/answer_judgement.h"
#include "fetch/answer_receiving.h"
#include "fetch/failed_attempt_cause.h"
#include "http/answer_head.h"
#include "http/proxy_messages.h"
#include "net/failure_words.h"

namespace {

constexpr std::string_view kUserAgent = "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT)";

// The longest head of a proxy's answer to CONNECT that is read; a longer one is no answer.
constexpr std::size_t kMostTunnelAnswerBytes = 65536;

std::string RequestWithVersion(std::string_view target, std::string_view host,
                               std::string_view version, std::string_view proxy_authorization) {
  std::string request;
  request.reserve(109 + host.size() + target.size());
  request.append("GET ").append(target).append(" ").append(version).append("\r\n");
  request.append("Host: ").append(host).append("\r\n");
  request.append("User-Agent: ").append(kUserAgent).append("\r\n");
  request.append("Accept-Language: en-us\r\n");
  if (!proxy_authorization.empty()) {
    request.append("Proxy-Authorization: ").append(proxy_authorization).append("\r\n");
  }
  request.append("\r\n");
  return request;
}

// The value of the Proxy-Authorization line for proxy; empty without credentials.
std::string ProxyAuthorization(const ProxyServer& proxy) {
  if (!proxy.credentials) return {};
  return BasicProxyAuthorization(proxy.credentials->user, proxy.credentials->password);
}

}  // namespace

std::string GeoPageRequest(std::string_view host, std::string_view path) {
  return RequestWithVersion(path, host, "HTTP/1.0", {});
}

std::string KeptGeoPageRequest(std::string_view host, std::string_view path) {
  return RequestWithVersion(path, host, "HTTP/1.1", {});
}

std::string ProxiedGeoPageRequest(std::string_view host, std::string_view path,
                                  const ProxyServer& proxy) {
  return RequestWithVersion(AbsoluteFormTarget(host, path), host, "HTTP/1.0",
                            ProxyAuthorization(proxy));
}

GeoPageFetcher::GeoPageFetcher(FetchLimits limits, PageSocketCalls calls, TlsCalls tls_calls,
                               FetchProxies proxies)
    : limits_(limits),
      wait_bound_(WaitBound(limits.timeout_value)),
      calls_(std::move(calls)),
      tls_calls_(std::move(tls_calls)),
      proxies_(std::move(proxies)) {}

GeoPageAnswer GeoPageFetcher::FetchGeoPage(std::string_view host, std::string_view path) {
  const Clock::time_point deadline = Clock::now() + limits_.deadline;
  if (moved_host_ != host) {
    const std::string request = proxies_.http ? ProxiedGeoPageRequest(host, path, *proxies_.http)
                                              : GeoPageRequest(host, path);
    GeoPageAnswer answer = FetchOverHttp(host, request, deadline);
    if (!IsMoveToHttps(answer.text, host, path)) return answer;
    moved_host_ = host;
  }
  return FetchOverHttps(host, KeptGeoPageRequest(host, path), deadline);
}

GeoPageAnswer GeoPageFetcher::FetchOverHttp(std::string_view host, std::string_view request,
                                            Clock::time_point deadline) {
  GeoPageAnswer failed;
  const PageSocketPtr connection =
      proxies_.http ? OpenProxyConnection(*proxies_.http, deadline, failed, http_proxy_addresses_)
                    : OpenPageConnection(host, limits_.port, deadline, failed, host_addresses_);
  if (!connection) return failed;
  const bool sent = SendRequest(
                        [&](std::string_view bytes, std::chrono::microseconds bound) {
                          return calls_.send(*connection, bytes, bound);
                        },
                        request, deadline, wait_bound_) == RequestSend::kSent;
  // Even after a failed send the host may have answered what it got. Once the answer has ended
  // by its framing, the connection is closed without waiting for the host's close.
  GeoPageAnswer answer =
      ReceiveAnswer(
          [&](char* buffer, std::size_t capacity, std::chrono::microseconds bound) {
            return calls_.receive(*connection, buffer, capacity, bound);
          },
          AnswerFramer::Connection::kOneAnswer, deadline, wait_bound_, limits_.max_bytes)
          .answer;
  if (!sent && answer.text.empty() && answer.failure_cause.empty()) {
    answer.failure_cause = kRequestNotSentCause;
  }
  // Through a proxy a 407 is the proxy's own: the host never saw the request.
  if (proxies_.http && StatusCode(answer.text) == 407) {
    answer.proxy_refusal = {Authority(proxies_.http->host, proxies_.http->port),
                            proxies_.http->credentials.has_value()};
    answer.text.clear();
  }
  return answer;
}

GeoPageAnswer GeoPageFetcher::FetchOverHttps(std::string_view host, std::string_view request,
                                             Clock::time_point deadline) {
  // A host may close a kept connection at any time, even as the request goes out: a reused
  // connection that fails before its answer is no attempt, and the request goes once more on a
  // new connection, whose failure counts, with its cause. A new connection gets no second pass.
  constexpr int kMostPasses = 2;
  KeptExchange exchange;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    // A kept connection that the host has closed while it was idle is no attempt at all.
    if (kept_ && !kept_->StillOpen()) kept_.reset();
    const bool reused = kept_ != nullptr;
    if (!kept_) {
      GeoPageAnswer failed;
      failed.secure = true;
      kept_ = OpenKeptConnection(host, deadline, failed);
      if (!kept_) return failed;
    }
    exchange = kept_->Exchange(request, deadline, wait_bound_, limits_.max_bytes);
    if (!exchange.keep) kept_.reset();
    if (!reused || !exchange.failed_before_answer) break;
  }
  exchange.answer.secure = true;
  return std::move(exchange.answer);
}

std::unique_ptr<KeptConnection> GeoPageFetcher::OpenKeptConnection(std::string_view host,
                                                                   Clock::time_point deadline,
                                                                   GeoPageAnswer& answer) {
  // Loading the system's trust store takes tens of milliseconds: once a run is enough. TLS is
  // made ready before the connect, so that nothing goes to the HTTPS port without it.
  if (!tls_config_) {
    answer.tls_library_missing = !tls_calls_.library_loads();
    if (!answer.tls_library_missing) tls_config_ = tls_calls_.make_config();
    if (!tls_config_) {
      if (!answer.tls_library_missing) answer.failure_cause = kTlsNotSetUpCause;
      return nullptr;
    }
  }
  PageSocketPtr connection =
      proxies_.https
          ? OpenTunnel(*proxies_.https, host, limits_.secure_port, deadline, answer)
          : OpenPageConnection(host, limits_.secure_port, deadline, answer, host_addresses_);
  if (!connection) return nullptr;
  const std::chrono::microseconds handshake_bound = BoundUntil(deadline);
  TlsStart start;
  start.failure = TlsFailure::kTimedOut;
  if (handshake_bound > handshake_bound.zero()) {
    start = tls_calls_.start(*tls_config_, *connection, host, handshake_bound);
  }
  if (start.status == TlsStartStatus::kCertificateRejected) {
    answer.certificate_problem = start.certificate_problem;
    return nullptr;
  }
  if (start.status != TlsStartStatus::kEstablished || !start.connection) {
    answer.failure_cause = TlsFailureCause(start.failure, start.reason);
    return nullptr;
  }
  return std::make_unique<KeptConnection>(std::move(connection), std::move(start.connection),
                                          tls_calls_);
}

std::chrono::microseconds GeoPageFetcher::BoundUntil(Clock::time_point deadline) const {
  return WaitWithin(deadline, wait_bound_);
}

PageSocketPtr GeoPageFetcher::OpenPageConnection(std::string_view host, std::uint16_t port,
                                                 Clock::time_point deadline, GeoPageAnswer& answer,
                                                 KnownAddresses& known) {
  if (known.host != host) {
    known.host = host;
    known.addresses.clear();
  }
  if (known.addresses.empty()) {
    // An address needs no lookup, nor a machine with an address of its family.
    if (const std::optional<IpAddress> address = ReadIpAddress(host)) known.addresses = {*address};
  }
  if (known.addresses.empty()) {
    const std::chrono::microseconds lookup_bound = BoundUntil(deadline);
    LookUpResult found{{}, LookUpStatus::kNoAnswer};
    if (lookup_bound > lookup_bound.zero()) found = calls_.look_up(host, lookup_bound);
    known.addresses = std::move(found.addresses);
    if (known.addresses.empty()) {
      answer.failure_cause = LookUpFailureCause(found.status);
      return nullptr;
    }
  }
  const std::chrono::microseconds bound = BoundUntil(deadline);
  RacedConnect connect{nullptr, ConnectStatus::kTimedOut};
  if (bound > bound.zero()) connect = calls_.connect(known.addresses, port, bound);
  if (!connect.socket) {
    // The host may have moved: the next attempt asks for its addresses again.
    answer.failure_cause = RaceFailureCause(known.addresses.size(), connect.status);
    known.addresses.clear();
  } else {
    MoveToFront(known.addresses, connect.winner);
  }
  return std::move(connect.socket);
}

PageSocketPtr GeoPageFetcher::OpenProxyConnection(const ProxyServer& proxy,
                                                  Clock::time_point deadline, GeoPageAnswer& answer,
                                                  KnownAddresses& known) {
  PageSocketPtr connection = OpenPageConnection(proxy.host, proxy.port, deadline, answer, known);
  if (!connection) {
    answer.failure_cause = "no connection to the proxy " + Authority(proxy.host, proxy.port) +
                           " (" + answer.failure_cause + ")";
  }
  return connection;
}

PageSocketPtr GeoPageFetcher::OpenTunnel(const ProxyServer& proxy, std::string_view host,
                                         std::uint16_t port, Clock::time_point deadline,
                                         GeoPageAnswer& answer) {
  PageSocketPtr connection = OpenProxyConnection(proxy, deadline, answer, https_proxy_addresses_);
  if (!connection) return nullptr;
  const std::string proxy_name = Authority(proxy.host, proxy.port);
  const std::string request =
      ConnectRequest(Authority(host, port), kUserAgent, ProxyAuthorization(proxy));
  const RequestSend sent = SendRequest(
      [&](std::string_view bytes, std::chrono::microseconds bound) {
        return calls_.send(*connection, bytes, bound);
      },
      request, deadline, wait_bound_);
  if (sent != RequestSend::kSent) {
    answer.failure_cause = "the proxy " + proxy_name + " gave no answer to CONNECT (" +
                           std::string(RequestSendFailureCause(sent)) + ")";
    return nullptr;
  }
  const std::string head = ReceiveTunnelAnswer(*connection, proxy_name, deadline, answer);
  if (head.empty()) return nullptr;
  const ConnectAnswer verdict = ReadConnectAnswer(head);
  switch (verdict.verdict) {
    case TunnelVerdict::kOpened:
      return connection;
    case TunnelVerdict::kCredentialsAsked:
      answer.proxy_refusal = {proxy_name, proxy.credentials.has_value()};
      return nullptr;
    case TunnelVerdict::kRefused:
      answer.failure_cause = "the proxy " + proxy_name + " answered " +
                             std::string(verdict.status.substr(0, kShownStatusLineBytes));
      return nullptr;
    case TunnelVerdict::kNoStatus:
      break;
  }
  answer.failure_cause = "the proxy " + proxy_name + " gave no HTTP answer to CONNECT";
  return nullptr;
}

std::string GeoPageFetcher::ReceiveTunnelAnswer(PageSocket& connection, std::string_view proxy_name,
                                                Clock::time_point deadline, GeoPageAnswer& answer) {
  // The host says nothing in the tunnel before the client's first TLS record, so whatever comes
  // before that is the proxy's answer.
  std::string head;
  char buffer[4096];
  ReceiveStatus end = ReceiveStatus::kData;
  std::size_t head_end = std::string_view::npos;
  while (head_end == std::string_view::npos && head.size() <= kMostTunnelAnswerBytes) {
    const std::chrono::microseconds bound = BoundUntil(deadline);
    const SocketReceive got = bound > bound.zero()
                                  ? calls_.receive(connection, buffer, sizeof buffer, bound)
                                  : SocketReceive{ReceiveStatus::kTimedOut, 0};
    if (got.status != ReceiveStatus::kData) {
      end = got.status;
      break;
    }
    // Only the new bytes are searched, and the two before them, where the empty line may start.
    const std::size_t from = head.size() < 2 ? 0 : head.size() - 2;
    head.append(buffer, std::min(got.count, sizeof buffer));
    const std::size_t found = BodyStart(std::string_view(head).substr(from));
    if (found != std::string_view::npos) head_end = from + found;
  }
  if (head_end == std::string_view::npos) {
    const std::string_view why = end == ReceiveStatus::kClosed
                                     ? std::string_view("the connection was closed")
                                     : ReceiveFailureCause(end);
    answer.failure_cause =
        head.empty() || end != ReceiveStatus::kData
            ? "the proxy " + std::string(proxy_name) + " gave no answer to CONNECT (" +
                  std::string(why) + ")"
            : "the proxy " + std::string(proxy_name) + " gave no HTTP answer to CONNECT";
    return {};
  }
  if (head_end < head.size() && ReadConnectAnswer(head).verdict == TunnelVerdict::kOpened) {
    answer.failure_cause =
        "the proxy " + std::string(proxy_name) + " sent more than its answer to CONNECT";
    return {};
  }
  head.resize(head_end);
  return head;
}
