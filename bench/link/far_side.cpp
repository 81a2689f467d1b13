// The link benchmark's far side: geo host and name server in one poll loop. Lean on purpose:
// whatever it spends per request is added to every client's time alike and hides differences.

#include "far_side.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kNamePort = 53;
// A connection that shows no sign of life for this long is given up.
constexpr auto kIdleLimit = std::chrono::seconds(30);
constexpr int kSweepMs = 1000;
constexpr std::uint32_t kAnswerTtlSeconds = 60;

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

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

void PutShort(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

std::uint16_t Short(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The name server's answer to one question, or the empty text for what deserves no answer.
std::string NameAnswer(std::string_view query, const std::string& host_name,
                       const in_addr& address) {
  constexpr std::size_t kHeaderBytes = 12;
  constexpr std::uint16_t kResponse = 0x8000, kAuthoritative = 0x0400, kRecursionDesired = 0x0100,
                          kRecursionAvailable = 0x0080;
  constexpr std::uint16_t kNoError = 0, kFormatError = 1, kNoSuchName = 3, kNotImplemented = 4;
  constexpr std::uint16_t kTypeA = 1, kClassIn = 1;
  if (query.size() < kHeaderBytes) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(query.data());
  const std::uint16_t flags = Short(bytes + 2);
  if (flags & kResponse) return {};
  const std::uint16_t opcode = (flags >> 11) & 0xF;

  // The question: labels up to the empty one, then type and class.
  std::string name;
  std::size_t at = kHeaderBytes;
  bool well_formed = false;
  while (at < query.size()) {
    const std::size_t length = bytes[at++];
    if (length == 0) {
      well_formed = at + 4 <= query.size();
      break;
    }
    if (length > 63 || at + length > query.size()) break;
    if (!name.empty()) name += '.';
    name.append(query.substr(at, length));
    at += length;
  }
  std::uint16_t code = kNoError;
  if (opcode != 0) {
    code = kNotImplemented;
  } else if (Short(bytes + 4) != 1 || !well_formed) {
    code = kFormatError;
  } else if (Lower(name) != host_name) {
    code = kNoSuchName;
  }
  const bool has_question = code != kFormatError && code != kNotImplemented;
  const bool gives_address =
      code == kNoError && Short(bytes + at) == kTypeA && Short(bytes + at + 2) == kClassIn;

  std::string answer(query.substr(0, 2));  // the query's id
  PutShort(answer,
           static_cast<std::uint16_t>(kResponse | opcode << 11 | kAuthoritative |
                                      (flags & kRecursionDesired) | kRecursionAvailable | code));
  PutShort(answer, has_question ? 1 : 0);
  PutShort(answer, gives_address ? 1 : 0);
  PutShort(answer, 0);
  PutShort(answer, 0);
  if (has_question) answer.append(query.substr(kHeaderBytes, at + 4 - kHeaderBytes));
  if (gives_address) {
    PutShort(answer, 0xC000 | kHeaderBytes);  // the name, by pointer to the question's
    PutShort(answer, kTypeA);
    PutShort(answer, kClassIn);
    PutShort(answer, kAnswerTtlSeconds >> 16);
    PutShort(answer, kAnswerTtlSeconds & 0xFFFF);
    PutShort(answer, 4);
    answer.append(reinterpret_cast<const char*>(&address.s_addr), 4);
  }
  return answer;
}

struct Connection {
  enum class Phase { kReading, kWriting, kDraining };
  int fd = -1;
  Phase phase = Phase::kReading;
  std::string request;
  std::string_view answer;
  Clock::time_point last_active;
};

}  // namespace

struct FarSide::State {
  std::string host_name;
  in_addr address{};
  FixtureSites sites;
  std::size_t site_count = 0;
  std::map<std::string, std::string, std::less<>> answers;  // by request path
  int listener = -1;
  int name_socket = -1;
  int stop = -1;
  std::list<Connection> connections;
  std::atomic<std::size_t> requests{0};
  std::atomic<std::size_t> name_queries{0};
  std::thread thread;

  ~State() {
    for (Connection& connection : connections) close(connection.fd);
    for (int fd : {listener, name_socket, stop}) {
      if (fd >= 0) close(fd);
    }
  }

  void Run() {
    std::vector<pollfd> watch;
    for (;;) {
      watch.assign({{stop, POLLIN, 0}, {listener, POLLIN, 0}, {name_socket, POLLIN, 0}});
      for (const Connection& connection : connections) {
        watch.push_back(
            {connection.fd,
             static_cast<short>(connection.phase == Connection::Phase::kWriting ? POLLOUT : POLLIN),
             0});
      }
      if (poll(watch.data(), watch.size(), kSweepMs) < 0 && errno != EINTR) return;
      if (watch[0].revents) return;
      if (watch[2].revents) AnswerNameQueries();
      auto event = watch.begin() + 3;
      const Clock::time_point now = Clock::now();
      for (auto connection = connections.begin(); connection != connections.end(); ++event) {
        if (event->revents) {
          connection->last_active = now;
          Serve(*connection);
        }
        if (connection->fd < 0 || now - connection->last_active > kIdleLimit) {
          if (connection->fd >= 0) close(connection->fd);
          connection = connections.erase(connection);
        } else {
          ++connection;
        }
      }
      if (watch[1].revents) Accept(now);
    }
  }

  void Accept(Clock::time_point now) {
    for (;;) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      connections.push_back({fd, Connection::Phase::kReading, {}, {}, now});
    }
  }

  // Moves a connection on as far as it goes without waiting; leaves fd at -1 when it is over.
  void Serve(Connection& connection) {
    char buffer[16384];
    if (connection.phase == Connection::Phase::kReading) {
      ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EAGAIN) return;
      if (got < 0) return End(connection);
      const std::size_t searched_to = connection.request.size();
      connection.request.append(buffer, static_cast<std::size_t>(got));
      const std::size_t from = searched_to < 3 ? 0 : searched_to - 3;
      if (got > 0 && connection.request.find("\r\n\r\n", from) == std::string::npos) return;
      connection.answer = AnswerFor(connection.request);
      connection.phase = Connection::Phase::kWriting;
      ++requests;
    }
    if (connection.phase == Connection::Phase::kWriting) {
      while (!connection.answer.empty()) {
        ssize_t sent =
            send(connection.fd, connection.answer.data(), connection.answer.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EAGAIN) return;
        if (sent <= 0) return End(connection);
        connection.answer.remove_prefix(static_cast<std::size_t>(sent));
      }
      shutdown(connection.fd, SHUT_WR);
      connection.phase = Connection::Phase::kDraining;
    }
    // The answer is out; whatever the client still sends is read and dropped until it closes.
    for (;;) {
      ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EAGAIN) return;
      if (got <= 0) return End(connection);
    }
  }

  static void End(Connection& connection) {
    close(connection.fd);
    connection.fd = -1;
  }

  std::string_view AnswerFor(std::string_view request) {
    const std::string path = RequestPath(request);
    auto known = answers.find(path);
    if (known == answers.end()) {
      known = answers.emplace(path, GeoPageAnswerForPath(sites, path)).first;
    }
    return known->second;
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

FarSide::FarSide(const std::string& address, const std::string& host_name)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.host_name = Lower(host_name);
  inet_pton(AF_INET, address.c_str(), &state.address);
  state.sites = LoadFixtureSites(FixtureSitesPath());
  for (const auto& [code, sites] : state.sites) state.site_count += sites.size();
  if (state.site_count == 0) {
    throw std::runtime_error("no fixture data in " + FixtureSitesPath());
  }
  state.listener = OpenSocket(SOCK_STREAM, address, kHttpPort);
  state.name_socket = OpenSocket(SOCK_DGRAM, address, kNamePort);
  state.stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state.stop < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  state.thread = std::thread([&state] { state.Run(); });
}

FarSide::~FarSide() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(state_->stop, &one, sizeof one);
  state_->thread.join();
}

FarSideCounts FarSide::Counts() const {
  return {state_->requests.load(), state_->name_queries.load()};
}

std::size_t FarSide::site_count() const {
  return state_->site_count;
}
