#include "test_proxy.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr int kRequestWaitMs = 5000;
constexpr std::string_view kLineEnd = "\r\n";

// The head with a GET in absolute form ("GET http://host/path HTTP/1.0") in origin form, and
// without the line meant for the proxy alone.
std::string InOriginForm(const std::string& head) {
  std::string forwarded;
  std::size_t at = 0;
  for (bool first = true; at < head.size(); first = false) {
    std::size_t end = head.find(kLineEnd, at);
    end = end == std::string::npos ? head.size() : end + kLineEnd.size();
    std::string line = head.substr(at, end - at);
    at = end;
    if (first) {
      const std::size_t scheme = line.find("http://");
      const std::size_t path = scheme == std::string::npos ? scheme : line.find('/', scheme + 7);
      if (path != std::string::npos) line.erase(scheme, path - scheme);
    } else if (line.starts_with("Proxy-Authorization:")) {
      continue;
    }
    forwarded += line;
  }
  return forwarded;
}

const std::string kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

TestProxy::TestProxy(Script script, std::uint16_t plain_port, std::uint16_t secure_port,
                     std::uint16_t port, std::string address)
    : script_(std::move(script)),
      address_(std::move(address)),
      plain_port_(plain_port),
      secure_port_(secure_port) {
  listener_ = ListenOn(address_, port, port_);
  if (listener_ == kNoHostSocket) throw std::runtime_error("test proxy cannot listen");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestProxy::~TestProxy() {
  stop_.Raise();
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  CloseHostSocket(listener_);
}

void TestProxy::AcceptLoop() {
  for (int number = 0; stop_.WaitReadable(listener_, -1) == StopSignal::Wait::kReady; ++number) {
    HostSocket client = AcceptOn(listener_);
    if (client == kNoHostSocket) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, client, number] { Serve(client, number); });
  }
}

void TestProxy::Serve(HostSocket client, int number) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos &&
         stop_.WaitReadable(client, kRequestWaitMs) == StopSignal::Wait::kReady) {
    const std::ptrdiff_t got = ReceiveSome(client, buffer, sizeof buffer);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    const ProxyReply reply = script_(head, number);
    if (!reply.forward) {
      SendAll(client, reply.answer);
    } else if (head.starts_with("CONNECT ")) {
      OpenTunnel(client);
    } else {
      ForwardPlain(client, head);
    }
  }
  ShutDownSending(client);
  CloseHostSocket(client);
  std::lock_guard lock(mutex_);
  finished_.emplace_back(number, std::move(head));
  connection_ended_.notify_all();
}

void TestProxy::ForwardPlain(HostSocket client, const std::string& head) {
  const HostSocket origin = plain_port_ ? ConnectTo(address_, plain_port_) : kNoHostSocket;
  if (origin == kNoHostSocket) {
    SendAll(client, kBadGateway);
    return;
  }
  SendWithoutDelay(client);
  if (SendAll(origin, InOriginForm(head))) Relay(origin, client);
  CloseHostSocket(origin);
}

void TestProxy::OpenTunnel(HostSocket client) {
  const HostSocket origin = secure_port_ ? ConnectTo(address_, secure_port_) : kNoHostSocket;
  if (origin == kNoHostSocket) {
    SendAll(client, kBadGateway);
    return;
  }
  // What comes through the tunnel goes on at once, as it came: a relay that held back a small
  // write for the acknowledgement of the one before would add a round trip.
  SendWithoutDelay(client);
  SendWithoutDelay(origin);
  if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    std::thread outward([&] { Relay(client, origin); });
    Relay(origin, client);
    outward.join();
  }
  CloseHostSocket(origin);
}

void TestProxy::Relay(HostSocket from, HostSocket to) {
  char buffer[16384];
  while (stop_.WaitReadable(from, -1) == StopSignal::Wait::kReady) {
    const std::ptrdiff_t got = ReceiveSome(from, buffer, sizeof buffer);
    if (got <= 0 || !SendAll(to, std::string_view(buffer, static_cast<std::size_t>(got)))) break;
  }
  ShutDownSending(to);
}

std::vector<std::string> TestProxy::Requests() {
  std::lock_guard lock(mutex_);
  auto sorted = finished_;
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> heads;
  for (auto& [number, head] : sorted) heads.push_back(std::move(head));
  return heads;
}

bool TestProxy::WaitForConnections(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return connection_ended_.wait_for(lock, timeout, [&] { return finished_.size() >= n; });
}

std::string ProxyAuthenticationRequired() {
  return "HTTP/1.1 407 Proxy Authentication Required\r\n"
         "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
         "Content-Length: 0\r\n"
         "Connection: close\r\n\r\n";
}

TestProxy::Script RequireProxyAuthorization(std::string value) {
  return [line = "\r\nProxy-Authorization: " + value + "\r\n"](const std::string& head, int) {
    return head.find(line) != std::string::npos ? ProxyReply::Forward()
                                                : ProxyReply::Answer(ProxyAuthenticationRequired());
  };
}
