#include "net/address_race.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "net/failure_words.h"

namespace {

using Clock = ConnectAttempts::Clock;

// Closes every attempt still under way, for a race that is over.
void CloseAll(ConnectAttempts& attempts, const std::vector<std::size_t>& under_way) {
  for (const std::size_t attempt : under_way) attempts.Close(attempt);
}

// The attempts of a race over the platform's sockets, each socket kept at its address's index.
class SocketAttempts final : public ConnectAttempts {
 public:
  SocketAttempts(std::size_t count, std::uint16_t port) : sockets_(count), port_(port) {}

  Clock::time_point Now() override { return Clock::now(); }

  std::optional<ConnectStatus> Start(std::size_t attempt, const IpAddress& address) override {
    StartedConnect started = StartConnect(address, port_);
    sockets_[attempt] = std::move(started.socket);
    if (started.under_way) return std::nullopt;
    return started.status;
  }

  std::optional<Ended> WaitForAny(std::span<const std::size_t> under_way,
                                  std::chrono::microseconds bound) override {
    std::vector<PageSocket*> watched;
    watched.reserve(under_way.size());
    for (const std::size_t attempt : under_way) watched.push_back(sockets_[attempt].get());
    const std::optional<EndedConnect> ended = WaitForAnyConnect(watched, bound);
    if (!ended) return std::nullopt;
    const std::size_t attempt = under_way[ended->index];
    // A failed connect's socket goes at once, as it would on its own.
    if (ended->status != ConnectStatus::kConnected) sockets_[attempt].reset();
    return Ended{attempt, ended->status};
  }

  void Close(std::size_t attempt) override { sockets_[attempt].reset(); }

  PageSocketPtr Take(std::size_t attempt) { return std::move(sockets_[attempt]); }

 private:
  std::vector<PageSocketPtr> sockets_;
  std::uint16_t port_;
};

}  // namespace

std::vector<std::size_t> RaceOrder(std::span<const IpAddress> addresses) {
  std::vector<std::size_t> first_family;
  std::vector<std::size_t> other_family;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    (addresses[i].family == addresses.front().family ? first_family : other_family).push_back(i);
  }
  std::vector<std::size_t> order;
  order.reserve(addresses.size());
  for (std::size_t i = 0; i < std::max(first_family.size(), other_family.size()); ++i) {
    if (i < first_family.size()) order.push_back(first_family[i]);
    if (i < other_family.size()) order.push_back(other_family[i]);
  }
  return order;
}

RaceOutcome RaceConnects(std::span<const IpAddress> addresses, std::chrono::microseconds bound,
                         ConnectAttempts& attempts) {
  const std::vector<std::size_t> order = RaceOrder(addresses);
  const Clock::time_point until = attempts.Now() + bound;
  std::vector<std::size_t> under_way;
  std::size_t next = 0;
  Clock::time_point next_start = attempts.Now();
  RaceOutcome outcome;
  for (;;) {
    Clock::time_point now = attempts.Now();
    while (next < order.size() && under_way.size() < kMostOpenAttempts && now >= next_start) {
      const std::size_t attempt = order[next++];
      const std::optional<ConnectStatus> at_once = attempts.Start(attempt, addresses[attempt]);
      if (at_once == ConnectStatus::kConnected) {
        CloseAll(attempts, under_way);
        return {attempt, ConnectStatus::kConnected};
      }
      if (at_once) {
        outcome.last_failure = *at_once;
      } else {
        under_way.push_back(attempt);
        next_start = now + kConnectAttemptDelay;
      }
      now = attempts.Now();
    }
    if (under_way.empty() && next == order.size()) return outcome;
    if (now >= until) {
      CloseAll(attempts, under_way);
      return {std::nullopt, ConnectStatus::kTimedOut};
    }
    Clock::time_point wake = until;
    if (next < order.size() && under_way.size() < kMostOpenAttempts) {
      wake = std::min(wake, next_start);
    }
    const std::optional<ConnectAttempts::Ended> ended =
        attempts.WaitForAny(under_way, std::chrono::ceil<std::chrono::microseconds>(wake - now));
    if (!ended) continue;
    under_way.erase(std::find(under_way.begin(), under_way.end(), ended->attempt));
    if (ended->status == ConnectStatus::kConnected) {
      CloseAll(attempts, under_way);
      return {ended->attempt, ConnectStatus::kConnected};
    }
    outcome.last_failure = ended->status;
    // A failure hands its turn to the next address at once.
    next_start = attempts.Now();
  }
}

RacedConnect ConnectToAnyAddress(std::span<const IpAddress> addresses, std::uint16_t port,
                                 std::chrono::microseconds bound) {
  if (addresses.empty()) return {};
  SocketAttempts attempts(addresses.size(), port);
  const RaceOutcome outcome = RaceConnects(addresses, bound, attempts);
  if (!outcome.winner) return {nullptr, outcome.last_failure};
  return {attempts.Take(*outcome.winner), ConnectStatus::kConnected, *outcome.winner};
}

std::string RaceFailureCause(std::size_t address_count, ConnectStatus last_failure) {
  const std::string words(ConnectFailureCause(last_failure));
  if (address_count <= 1) return words;
  return "no connection to any of its " + std::to_string(address_count) +
         " addresses (last: " + words + ")";
}

void MoveToFront(std::vector<IpAddress>& addresses, std::size_t index) {
  if (index >= addresses.size()) return;
  std::rotate(addresses.begin(), addresses.begin() + static_cast<std::ptrdiff_t>(index),
              addresses.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}
