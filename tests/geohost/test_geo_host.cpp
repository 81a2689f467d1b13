#include "test_geo_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

constexpr int kRequestWaitMs = 5000;

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

TestGeoHost::TestGeoHost(Script script, std::uint16_t port, const std::string& address)
    : script_(std::move(script)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener_, 64) != 0 || pipe(stop_pipe_) != 0) {
    close(listener_);
    throw std::runtime_error("test geo host cannot listen on " + address + ":" +
                             std::to_string(port));
  }
  socklen_t length = sizeof where;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
  port_ = ntohs(where.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestGeoHost::~TestGeoHost() {
  [[maybe_unused]] ssize_t ignored = write(stop_pipe_[1], "x", 1);
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  close(listener_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

bool TestGeoHost::WaitReadable(int fd, int timeout_ms) {
  pollfd watch[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  int ready = poll(watch, 2, timeout_ms);
  return ready > 0 && !(watch[1].revents & POLLIN);
}

bool TestGeoHost::Pause(std::chrono::milliseconds time) {
  pollfd stop{stop_pipe_[0], POLLIN, 0};
  return poll(&stop, 1, static_cast<int>(time.count())) == 0;
}

void TestGeoHost::AcceptLoop() {
  for (int number = 0; WaitReadable(listener_, -1); ++number) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

void TestGeoHost::Serve(int fd, int number) {
  ReceivedRequest received;
  auto read_some = [&](int timeout_ms) {
    if (!WaitReadable(fd, timeout_ms)) return false;
    char buffer[65536];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    received.bytes.append(buffer, static_cast<std::size_t>(got));
    received.reads.push_back(static_cast<std::size_t>(got));
    return true;
  };
  while (received.bytes.find("\r\n\r\n") == std::string::npos && read_some(kRequestWaitMs)) {
  }

  HostReply reply = script_(received.bytes, number);
  std::string_view rest = reply.bytes;
  std::size_t piece = reply.piece_bytes ? reply.piece_bytes : rest.size();
  bool sending = true;
  while (sending && !rest.empty()) {
    sending = SendAll(fd, rest.substr(0, piece));
    rest.remove_prefix(std::min(piece, rest.size()));
    if (sending && !rest.empty()) sending = Pause(reply.gap);
  }

  Pause(reply.hold);
  switch (reply.after) {
    case HostReply::After::kClose:
      shutdown(fd, SHUT_WR);
      while (read_some(kRequestWaitMs)) {
      }
      break;
    case HostReply::After::kSilence:
      while (read_some(-1)) {
      }
      break;
    case HostReply::After::kReset: {
      linger abort_on_close{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
      break;
    }
  }
  close(fd);
  std::lock_guard lock(mutex_);
  finished_.emplace_back(number, std::move(received));
  connection_ended_.notify_all();
}

std::vector<ReceivedRequest> TestGeoHost::Requests() {
  std::lock_guard lock(mutex_);
  auto sorted = finished_;
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ReceivedRequest> requests;
  for (auto& [number, request] : sorted) requests.push_back(std::move(request));
  return requests;
}

bool TestGeoHost::WaitForConnections(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return connection_ended_.wait_for(lock, timeout, [&] { return finished_.size() >= n; });
}

std::uint16_t UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
  socklen_t length = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
  close(fd);
  return ntohs(where.sin_port);
}
