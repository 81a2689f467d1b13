#include "fetch/geo_page_fetch.h"

#include <algorithm>
#include <utility>

#include "fetch/answer_judgement.h"
#include "fetch/answer_receiving.h"
#include "net/failure_words.h"

namespace {

std::string RequestWithVersion(std::string_view host, std::string_view path,
                               std::string_view version) {
  std::string request;
  request.reserve(109 + host.size() + path.size());
  request.append("GET ").append(path).append(" ").append(version).append("\r\n");
  request.append("Host: ").append(host).append("\r\n");
  request.append("User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT)\r\n");
  request.append("Accept-Language: en-us\r\n");
  request.append("\r\n");
  return request;
}

}  // namespace

std::string GeoPageRequest(std::string_view host, std::string_view path) {
  return RequestWithVersion(host, path, "HTTP/1.0");
}

std::string KeptGeoPageRequest(std::string_view host, std::string_view path) {
  return RequestWithVersion(host, path, "HTTP/1.1");
}

GeoPageFetcher::GeoPageFetcher(FetchLimits limits, PageSocketCalls calls, TlsCalls tls_calls)
    : limits_(limits),
      wait_bound_(WaitBound(limits.timeout_value)),
      calls_(std::move(calls)),
      tls_calls_(std::move(tls_calls)) {}

GeoPageAnswer GeoPageFetcher::FetchGeoPage(std::string_view host, std::string_view path) {
  const Clock::time_point deadline = Clock::now() + limits_.deadline;
  const std::string request = GeoPageRequest(host, path);
  if (moved_host_ != host) {
    GeoPageAnswer answer = FetchOverHttp(host, request, deadline);
    if (!IsMoveToHttps(answer.text, host, path)) return answer;
    moved_host_ = host;
  }
  return FetchOverHttps(host, KeptGeoPageRequest(host, path), deadline);
}

GeoPageAnswer GeoPageFetcher::FetchOverHttp(std::string_view host, std::string_view request,
                                            Clock::time_point deadline) {
  GeoPageAnswer failed;
  const PageSocketPtr connection = OpenPageConnection(host, limits_.port, deadline, failed);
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
  PageSocketPtr connection = OpenPageConnection(host, limits_.secure_port, deadline, answer);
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
                                                 Clock::time_point deadline,
                                                 GeoPageAnswer& answer) {
  if (!address_ || host_ != host) {
    host_ = host;
    const std::chrono::microseconds lookup_bound = BoundUntil(deadline);
    LookUpResult found{std::nullopt, LookUpStatus::kNoAnswer};
    if (lookup_bound > lookup_bound.zero()) found = calls_.look_up(host, lookup_bound);
    address_ = found.address;
    if (!address_) {
      answer.failure_cause = LookUpFailureCause(found.status);
      return nullptr;
    }
  }
  const std::chrono::microseconds bound = BoundUntil(deadline);
  PageConnect connect{nullptr, ConnectStatus::kTimedOut};
  if (bound > bound.zero()) connect = calls_.connect(*address_, port, bound);
  if (!connect.socket) {
    // The host may have moved: the next attempt asks for its address again.
    address_.reset();
    answer.failure_cause = ConnectFailureCause(connect.status);
  }
  return std::move(connect.socket);
}
