#include "test_geo_host.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr int kRequestWaitMs = 5000;

class PlainStream final : public HostStream {
 public:
  explicit PlainStream(HostSocket socket) : socket_(socket) {}
  std::ptrdiff_t Receive(char* buffer, std::size_t capacity) override {
    return ReceiveSome(socket_, buffer, capacity);
  }
  bool Send(std::string_view bytes) override { return SendAll(socket_, bytes); }
  void ShutDownSending(bool) override { ::ShutDownSending(socket_); }

 private:
  HostSocket socket_;
};

}  // namespace

TestGeoHost::TestGeoHost(Script script, std::uint16_t port, const std::string& address,
                         HostStreamMaker make_stream)
    : TestGeoHost(
          KeptScript([script = std::move(script)](const std::string& request, int connection, int) {
            return script(request, connection);
          }),
          port, address, std::move(make_stream)) {}

TestGeoHost::TestGeoHost(KeptScript script, std::uint16_t port, const std::string& address,
                         HostStreamMaker make_stream)
    : script_(std::move(script)), make_stream_(std::move(make_stream)) {
  listener_ = ListenOn(address, port, port_);
  if (listener_ == kNoHostSocket) {
    throw std::runtime_error("test geo host cannot listen on " + address + ":" +
                             std::to_string(port));
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestGeoHost::~TestGeoHost() {
  stop_.Raise();
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  CloseHostSocket(listener_);
}

bool TestGeoHost::WaitReadable(HostSocket socket, int timeout_ms) {
  return stop_.WaitReadable(socket, timeout_ms) == StopSignal::Wait::kReady;
}

bool TestGeoHost::Pause(std::chrono::milliseconds time) {
  return stop_.WaitReadable(kNoHostSocket, static_cast<int>(time.count())) ==
         StopSignal::Wait::kTimedOut;
}

void TestGeoHost::AcceptLoop() {
  for (int number = 0; WaitReadable(listener_, -1); ++number) {
    HostSocket connection = AcceptOn(listener_);
    if (connection == kNoHostSocket) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, connection, number] { Serve(connection, number); });
  }
}

void TestGeoHost::Serve(HostSocket connection, int number) {
  ReceivedRequest received;
  std::unique_ptr<HostStream> stream = make_stream_ ? make_stream_(connection, number, stop_)
                                                    : std::make_unique<PlainStream>(connection);
  if (!stream) {
    std::lock_guard lock(mutex_);
    finished_.emplace_back(number, std::move(received));
    connection_ended_.notify_all();
    return;
  }
  auto read_some = [&](int timeout_ms) {
    if (!stream->HasBuffered() && !WaitReadable(connection, timeout_ms)) return false;
    char buffer[65536];
    std::ptrdiff_t got = stream->Receive(buffer, sizeof buffer);
    received.ended_in_order = got == 0;
    if (got <= 0) return false;
    received.bytes.append(buffer, static_cast<std::size_t>(got));
    received.reads.push_back(static_cast<std::size_t>(got));
    return true;
  };
  HostReply::After after = HostReply::After::kKeep;
  for (int on_connection = 0; after == HostReply::After::kKeep; ++on_connection) {
    // The first request comes at once; a kept connection waits for the next as long as the
    // client keeps it, and ends without a request when the client closes it.
    const std::size_t request_start = received.bytes.size();
    const int wait_ms = on_connection == 0 ? kRequestWaitMs : -1;
    while (received.bytes.find("\r\n\r\n", request_start) == std::string::npos &&
           read_some(wait_ms)) {
    }
    if (on_connection > 0 && received.bytes.size() == request_start) break;
    ++received.requests;
    const HostReply reply = script_(received.bytes.substr(request_start), number, on_connection);
    after = reply.after;
    std::string_view rest = reply.bytes;
    const std::size_t piece = reply.piece_bytes ? reply.piece_bytes : rest.size();
    bool sending = true;
    while (sending && !rest.empty()) {
      sending = stream->Send(rest.substr(0, piece));
      rest.remove_prefix(std::min(piece, rest.size()));
      if (sending && !rest.empty()) sending = Pause(reply.gap);
    }

    Pause(reply.hold);
    switch (reply.after) {
      case HostReply::After::kClose:
        stream->ShutDownSending(reply.close_notify);
        while (read_some(kRequestWaitMs)) {
        }
        break;
      case HostReply::After::kNotifyThenSilence:
        stream->NotifyClose();
        [[fallthrough]];
      case HostReply::After::kSilence:
        while (read_some(-1)) {
        }
        break;
      case HostReply::After::kReset:
      case HostReply::After::kKeep:
        break;
    }
  }
  stream.reset();
  CloseHostSocket(connection, after == HostReply::After::kReset);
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

std::string PatternBytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  return bytes;
}
