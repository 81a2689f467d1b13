// The race of connects to a host's addresses, over fake attempts on a fake clock: which attempt
// starts when, which connection wins, what is closed, and the cause when none is made.

#include "net/address_race.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = ConnectAttempts::Clock;

// How the connect to one address goes: it ends at once, or after a time, or never.
struct Plan {
  std::optional<ConnectStatus> at_once;
  milliseconds after{0};
  std::optional<ConnectStatus> ends;  // nothing: the connect never ends by itself
};

Plan Never() {
  return {};
}
Plan ConnectsAfter(int ms) {
  return {std::nullopt, milliseconds(ms), ConnectStatus::kConnected};
}
Plan FailsAfter(int ms, ConnectStatus status = ConnectStatus::kRefused) {
  return {std::nullopt, milliseconds(ms), status};
}
Plan AtOnce(ConnectStatus status) {
  return {status, {}, {}};
}

// Attempts that follow their plans on a clock that moves only as the race waits.
class FakeAttempts : public ConnectAttempts {
 public:
  explicit FakeAttempts(std::vector<Plan> plans) : plans_(std::move(plans)) {}

  Clock::time_point Now() override { return now_; }

  std::optional<ConnectStatus> Start(std::size_t attempt, const IpAddress&) override {
    EXPECT_EQ(std::count(started.begin(), started.end(), attempt), 0) << "started twice";
    started.push_back(attempt);
    start_times.push_back(Elapsed());
    ends_at_.resize(plans_.size());
    ends_at_[attempt] = now_ + plans_[attempt].after;
    return plans_[attempt].at_once;
  }

  std::optional<Ended> WaitForAny(std::span<const std::size_t> under_way,
                                  std::chrono::microseconds bound) override {
    EXPECT_FALSE(under_way.empty());
    EXPECT_GT(bound.count(), 0);
    std::optional<std::size_t> first;
    for (const std::size_t attempt : under_way) {
      if (!plans_[attempt].ends || ends_at_[attempt] > now_ + bound) continue;
      if (!first || ends_at_[attempt] < ends_at_[*first]) first = attempt;
    }
    if (!first) {
      now_ += bound;
      return std::nullopt;
    }
    now_ = std::max(now_, ends_at_[*first]);
    return Ended{*first, *plans_[*first].ends};
  }

  void Close(std::size_t attempt) override { closed.push_back(attempt); }

  milliseconds Elapsed() const {
    return std::chrono::duration_cast<milliseconds>(now_ - Clock::time_point{});
  }

  std::vector<std::size_t> started;
  std::vector<milliseconds> start_times;
  std::vector<std::size_t> closed;

 private:
  std::vector<Plan> plans_;
  std::vector<Clock::time_point> ends_at_;
  Clock::time_point now_{};
};

const IpAddress kV6a = *ReadIpAddress("2001:db8::a");
const IpAddress kV6b = *ReadIpAddress("2001:db8::b");
const IpAddress kV6c = *ReadIpAddress("2001:db8::c");
const IpAddress kV4a = Ipv4(192, 0, 2, 10);
const IpAddress kV4b = Ipv4(192, 0, 2, 11);
const IpAddress kV4c = Ipv4(192, 0, 2, 12);

// Today's connect bound, 5500 units of 1024 microseconds.
constexpr std::chrono::microseconds kBound{5389120};

TEST(AddressRace, StartsInTurnAndTheFirstConnectionWins) {
  constexpr auto kNone = std::nullopt;
  const auto ms = [](std::initializer_list<int> values) {
    std::vector<milliseconds> times;
    for (const int v : values) times.emplace_back(v);
    return times;
  };
  struct Case {
    const char* label;
    std::vector<IpAddress> addresses;
    std::vector<Plan> plans;
    std::optional<std::size_t> winner;
    std::vector<std::size_t> started;
    std::vector<milliseconds> start_times;
    std::vector<std::size_t> closed;
    milliseconds ended;
    ConnectStatus last_failure = ConnectStatus::kFailed;
  } cases[] = {
      {"one address that answers", {kV4a}, {ConnectsAfter(10)}, 0, {0}, ms({0}), {}, ms({10})[0]},
      {"one address refused",
       {kV4a},
       {FailsAfter(5)},
       kNone,
       {0},
       ms({0}),
       {},
       ms({5})[0],
       ConnectStatus::kRefused},
      {"one address that never answers: the whole bound, as one connect",
       {kV4a},
       {Never()},
       kNone,
       {0},
       ms({0}),
       {0},
       std::chrono::duration_cast<milliseconds>(kBound),
       ConnectStatus::kTimedOut},
      {"a dead first IPv6 and a live IPv4: the IPv4 starts after 250 ms",
       {kV6a, kV4a},
       {Never(), ConnectsAfter(10)},
       1,
       {0, 1},
       ms({0, 250}),
       {0},
       ms({260})[0]},
      {"both refused: the second starts when the first fails",
       {kV6a, kV4a},
       {FailsAfter(5), FailsAfter(7, ConnectStatus::kHostUnreachable)},
       kNone,
       {0, 1},
       ms({0, 5}),
       {},
       ms({12})[0],
       ConnectStatus::kHostUnreachable},
      {"an IPv6-only list, the third alive",
       {kV6a, kV6b, kV6c},
       {Never(), Never(), ConnectsAfter(20)},
       2,
       {0, 1, 2},
       ms({0, 250, 500}),
       {0, 1},
       ms({520})[0]},
      {"families in turn, starting with the first's",
       {kV6a, kV6b, kV4a, kV4b},
       {Never(), Never(), Never(), ConnectsAfter(10)},
       3,
       {0, 2, 1, 3},
       ms({0, 250, 500, 750}),
       {0, 2, 1},
       ms({760})[0]},
      {"an IPv4 first leads",
       {kV4a, kV6a, kV6b},
       {Never(), ConnectsAfter(400), ConnectsAfter(10)},
       2,
       {0, 1, 2},
       ms({0, 250, 500}),
       {0, 1},
       ms({510})[0]},
      {"an earlier attempt that connects first wins over a later one",
       {kV6a, kV4a},
       {ConnectsAfter(300), ConnectsAfter(100)},
       0,
       {0, 1},
       ms({0, 250}),
       {1},
       ms({300})[0]},
      {"no more than four under way: the fifth waits for a failure",
       {kV4a, kV4b, kV4c, kV6a, kV6b},
       {FailsAfter(1000), Never(), ConnectsAfter(10), Never(), Never()},
       2,
       {0, 3, 1, 4, 2},
       ms({0, 250, 500, 750, 1000}),
       {3, 1, 4},
       ms({1010})[0]},
      {"a family without a route fails at once and hands over at once",
       {kV6a, kV4a},
       {AtOnce(ConnectStatus::kNetworkUnreachable), ConnectsAfter(10)},
       1,
       {0, 1},
       ms({0, 0}),
       {},
       ms({10})[0]},
      {"a connection made at once wins at once",
       {kV6a, kV4a, kV6b},
       {Never(), AtOnce(ConnectStatus::kConnected), Never()},
       1,
       {0, 1},
       ms({0, 250}),
       {0},
       ms({250})[0]},
      {"every address fails at once",
       {kV6a, kV4a},
       {AtOnce(ConnectStatus::kNetworkUnreachable), AtOnce(ConnectStatus::kFailed)},
       kNone,
       {0, 1},
       ms({0, 0}),
       {},
       ms({0})[0],
       ConnectStatus::kFailed},
      {"the bound runs out with three under way",
       {kV6a, kV4a, kV6b},
       {Never(), FailsAfter(10), Never()},
       kNone,
       {0, 1, 2},
       ms({0, 250, 260}),
       {0, 2},
       std::chrono::duration_cast<milliseconds>(kBound),
       ConnectStatus::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeAttempts attempts(c.plans);
    const RaceOutcome outcome = RaceConnects(c.addresses, kBound, attempts);
    EXPECT_EQ(outcome.winner, c.winner);
    if (!c.winner) {
      EXPECT_EQ(outcome.last_failure, c.last_failure);
    }
    EXPECT_EQ(attempts.started, c.started);
    EXPECT_EQ(attempts.start_times, c.start_times);
    EXPECT_EQ(attempts.closed, c.closed);
    EXPECT_EQ(attempts.Elapsed(), c.ended);
  }
}

TEST(AddressRace, OrdersFamiliesInTurn) {
  struct Case {
    const char* label;
    std::vector<IpAddress> addresses;
    std::vector<std::size_t> order;
  } cases[] = {
      {"one", {kV4a}, {0}},
      {"IPv6 first", {kV6a, kV6b, kV4a, kV4b}, {0, 2, 1, 3}},
      {"IPv4 first", {kV4a, kV6a, kV6b}, {0, 1, 2}},
      {"one family", {kV4a, kV4b, kV4c}, {0, 1, 2}},
      {"mixed", {kV6a, kV4a, kV4b, kV4c, kV6b}, {0, 1, 4, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RaceOrder(c.addresses), c.order);
  }
}

// The address that won goes first in the next race, which then starts with its family.
TEST(AddressRace, TheWinnerLeadsTheNextRace) {
  std::vector<IpAddress> addresses = {kV6a, kV6b, kV4a};
  FakeAttempts first({Never(), Never(), ConnectsAfter(5)});
  const RaceOutcome won = RaceConnects(addresses, kBound, first);
  ASSERT_EQ(won.winner, 2u);
  MoveToFront(addresses, *won.winner);
  EXPECT_EQ(addresses, (std::vector<IpAddress>{kV4a, kV6a, kV6b}));
  FakeAttempts next({ConnectsAfter(5), Never(), Never()});
  EXPECT_EQ(RaceConnects(addresses, kBound, next).winner, 0u);
  EXPECT_EQ(next.started, std::vector<std::size_t>{0});
}

TEST(AddressRace, CauseNamesTheCountAndTheLastFailure) {
  EXPECT_EQ(RaceFailureCause(1, ConnectStatus::kRefused), "the connection was refused");
  EXPECT_EQ(RaceFailureCause(1, ConnectStatus::kTimedOut), "no answer in time at connect");
  EXPECT_EQ(RaceFailureCause(3, ConnectStatus::kRefused),
            "no connection to any of its 3 addresses (last: the connection was refused)");
  EXPECT_EQ(RaceFailureCause(2, ConnectStatus::kTimedOut),
            "no connection to any of its 2 addresses (last: no answer in time at connect)");
}

}  // namespace
