// The link benchmark's far side: geo host and name server in one poll loop. Lean on purpose:
// whatever it spends per request is added to every client's time alike and hides differences.

#include "far_side.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixture_geo_pages.h"
#include "host_connection.h"
#include "name_answer.h"
#include "run/run_text.h"
#include "test_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
constexpr std::uint16_t kNamePort = 53;
// A connection that shows no sign of life for this long is given up.
constexpr auto kIdleLimit = std::chrono::seconds(30);
constexpr int kSweepMs = 1000;

int OpenSocket(int type, const std::string& address, std::uint16_t port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      (type == SOCK_STREAM && listen(fd, 128) != 0)) {
    const std::string reason = std::strerror(errno);
    close(fd);
    throw std::runtime_error("the far side cannot listen on " + address + ":" +
                             std::to_string(port) + ": " + reason);
  }
  return fd;
}

struct Connection {
  enum class Phase { kHandshake, kReading, kWriting, kClosing, kDraining };
  Connection(int fd, SSL_CTX* tls_context, Clock::time_point now)
      : io(fd, tls_context), tls(tls_context != nullptr), last_active(now) {}

  HostConnection io;
  bool tls;
  Phase phase = Phase::kHandshake;
  std::string request;
  std::string_view answer;  // what is still to send of it
  std::string_view sent;    // the whole answer
  Clock::time_point last_active;
};

}  // namespace

FarSideCounts FarSideCounts::operator-(const FarSideCounts& earlier) const {
  return {requests - earlier.requests,
          name_queries - earlier.name_queries,
          tls_requests - earlier.tls_requests,
          tls_handshakes - earlier.tls_handshakes,
          tls_resumptions - earlier.tls_resumptions,
          proxy_connects - earlier.proxy_connects,
          proxy_requests - earlier.proxy_requests};
}

struct FarSide::State {
  std::string host_name;
  in_addr address{};
  FixtureSites sites;
  std::size_t site_count = 0;
  std::map<std::string, std::string, std::less<>> answers;  // by request path
  std::map<std::string, std::string, std::less<>> moves;    // by request path
  SSL_CTX* tls_context = nullptr;                           // null: no TLS
  int listener = -1;
  int tls_listener = -1;
  int name_socket = -1;
  int stop = -1;
  std::list<Connection> connections;
  std::atomic<std::size_t> requests{0};
  std::atomic<std::size_t> name_queries{0};
  std::atomic<std::size_t> tls_requests{0};
  std::atomic<std::size_t> tls_handshakes{0};
  std::atomic<std::size_t> tls_resumptions{0};
  std::atomic<std::size_t> proxy_connects{0};
  std::atomic<std::size_t> proxy_requests{0};
  std::thread thread;
  // Stopped first of all, while the counts it adds to still stand.
  std::unique_ptr<TestProxy> proxy;

  ~State() {
    proxy.reset();
    connections.clear();
    for (int fd : {listener, tls_listener, name_socket, stop}) {
      if (fd >= 0) close(fd);
    }
    SSL_CTX_free(tls_context);
  }

  void Run() {
    std::vector<pollfd> watch;
    for (;;) {
      // A listener of -1 is left out by poll.
      watch.assign({{stop, POLLIN, 0},
                    {listener, POLLIN, 0},
                    {tls_listener, POLLIN, 0},
                    {name_socket, POLLIN, 0}});
      for (const Connection& connection : connections) {
        watch.push_back({connection.io.fd(), connection.io.wants(), 0});
      }
      if (poll(watch.data(), watch.size(), kSweepMs) < 0 && errno != EINTR) return;
      if (watch[0].revents) return;
      if (watch[3].revents) AnswerNameQueries();
      const Clock::time_point now = Clock::now();
      ServeConnections(watch.begin() + 4, now);
      if (watch[1].revents) Accept(listener, nullptr, now);
      if (watch[2].revents) Accept(tls_listener, tls_context, now);
    }
  }

  void ServeConnections(std::vector<pollfd>::const_iterator event, Clock::time_point now) {
    for (auto connection = connections.begin(); connection != connections.end(); ++event) {
      bool open = true;
      if (event->revents) {
        connection->last_active = now;
        open = Serve(*connection);
      }
      if (!open || now - connection->last_active > kIdleLimit) {
        connection = connections.erase(connection);
      } else {
        ++connection;
      }
    }
  }

  void Accept(int from, SSL_CTX* tls, Clock::time_point now) {
    for (;;) {
      int fd = accept4(from, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      if (tls) {
        // The tickets that follow the handshake would hold the answer back until they are
        // acknowledged, a round trip that a real host does not add.
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      }
      connections.emplace_back(fd, tls, now);
    }
  }

  // Moves a connection on as far as it goes without waiting; false when it is over.
  bool Serve(Connection& connection) {
    for (;;) {
      const Step step = Advance(connection);
      if (step == Step::kWait) return true;
      if (step != Step::kDone) return false;
    }
  }

  // One step of the connection's phase; kDone when the next may follow at once.
  Step Advance(Connection& connection) {
    using Phase = Connection::Phase;
    switch (connection.phase) {
      case Phase::kHandshake:
        return Then(connection.io.Handshake(), connection, Phase::kReading);
      case Phase::kReading:
        return Read(connection);
      case Phase::kWriting: {
        const Step step = connection.io.Send(connection.answer);
        if (step != Step::kDone || !Keeps(connection)) {
          return Then(step, connection, Phase::kClosing);
        }
        // The next request may come on the same connection.
        connection.request.clear();
        connection.phase = Phase::kReading;
        return step;
      }
      case Phase::kClosing:
        return Then(connection.io.CloseSending(), connection, Phase::kDraining);
      case Phase::kDraining:
        // The answer is out; whatever the client still sends is dropped until it closes.
        return connection.io.Drain();
    }
    return Step::kFailed;
  }

  Step Then(Step step, Connection& connection, Connection::Phase next) {
    if (step != Step::kDone) return step;
    if (connection.phase == Connection::Phase::kHandshake && connection.tls) {
      ++tls_handshakes;
      if (connection.io.resumed()) ++tls_resumptions;
    }
    connection.phase = next;
    return step;
  }

  // Reads the request up to its blank line (or the client's end) and picks its answer.
  Step Read(Connection& connection) {
    const std::size_t searched_to = connection.request.size();
    const Step step = connection.io.Receive(connection.request);
    const std::size_t from = searched_to < 3 ? 0 : searched_to - 3;
    if (step == Step::kDone && connection.request.find("\r\n\r\n", from) == std::string::npos) {
      return Step::kDone;
    }
    if (step != Step::kDone && step != Step::kEnd) return step;
    // A client that ends a kept connection between two requests asked for nothing.
    if (step == Step::kEnd && connection.request.empty()) return step;
    connection.answer = AnswerFor(connection);
    connection.sent = connection.answer;
    connection.phase = Connection::Phase::kWriting;
    ++(connection.tls ? tls_requests : requests);
    return Step::kDone;
  }

  // An HTTP/1.1 request whose answer is HTTP/1.1 with a length, neither saying
  // "Connection: close", keeps its connection, as a host that keeps connections does.
  static bool Keeps(const Connection& connection) {
    const auto holds = [](std::string_view text, std::string_view part) {
      return text.find(part) != std::string_view::npos;
    };
    const std::string_view request = connection.request;
    const std::string_view answer = connection.sent;
    return holds(request.substr(0, request.find('\n')), " HTTP/1.1") &&
           !holds(request, "\r\nConnection: close") && answer.starts_with("HTTP/1.1 ") &&
           holds(answer, "\r\nContent-Length: ") && !holds(answer, "\r\nConnection: close");
  }

  std::string_view AnswerFor(const Connection& connection) {
    const std::string path = RequestPath(connection.request);
    const bool moved = tls_context && !connection.tls;
    auto& known = moved ? moves : answers;
    auto answer = known.find(path);
    if (answer == known.end()) {
      answer = known
                   .emplace(path, moved ? MoveToHttpsAnswer(host_name, path)
                                        : GeoPageAnswerForPath(sites, path))
                   .first;
    }
    return answer->second;
  }

  void AnswerNameQueries() {
    for (;;) {
      char query[4096];
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      ssize_t got = recvfrom(name_socket, query, sizeof query, 0,
                             reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got < 0) return;
      const std::string answer =
          NameAnswer({query, static_cast<std::size_t>(got)}, host_name, address);
      if (answer.empty()) continue;
      ++name_queries;
      sendto(name_socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
             from_length);
    }
  }
};

FarSide::FarSide(const std::string& address, const std::string& host_name,
                 const std::optional<KeyAndCertificate>& tls,
                 std::optional<std::uint16_t> proxy_port)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.host_name = LowerCase(host_name);
  inet_pton(AF_INET, address.c_str(), &state.address);
  state.sites = LoadFixtureSites(FixtureSitesPath());
  for (const auto& [code, sites] : state.sites) state.site_count += sites.size();
  if (state.site_count == 0) {
    throw std::runtime_error("no fixture data in " + FixtureSitesPath());
  }
  state.listener = OpenSocket(SOCK_STREAM, address, kHttpPort);
  if (tls) {
    state.tls_context = NewServerTls(*tls);
    state.tls_listener = OpenSocket(SOCK_STREAM, address, kHttpsPort);
  }
  state.name_socket = OpenSocket(SOCK_DGRAM, address, kNamePort);
  state.stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state.stop < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  if (proxy_port) {
    const auto count = [&state](const std::string& head, int) {
      ++(head.starts_with("CONNECT ") ? state.proxy_connects : state.proxy_requests);
      return ProxyReply::Forward();
    };
    state.proxy =
        std::make_unique<TestProxy>(count, kHttpPort, tls ? kHttpsPort : 0, *proxy_port, address);
  }
  state.thread = std::thread([&state] { state.Run(); });
}

FarSide::~FarSide() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(state_->stop, &one, sizeof one);
  state_->thread.join();
}

FarSideCounts FarSide::Counts() const {
  return {state_->requests.load(),        state_->name_queries.load(),
          state_->tls_requests.load(),    state_->tls_handshakes.load(),
          state_->tls_resumptions.load(), state_->proxy_connects.load(),
          state_->proxy_requests.load()};
}

std::size_t FarSide::site_count() const {
  return state_->site_count;
}
