#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/ip_address.h"
#include "net/page_socket.h"

// A connect to a host with several addresses, raced as RFC 8305 (Happy Eyeballs) has it, so that
// a dead address or a dead family costs a fraction of a second rather than a whole bound: the
// addresses are tried in turn, families alternating, a new attempt starting whenever one fails or
// kConnectAttemptDelay has passed since the last began, with up to kMostOpenAttempts under way
// side by side. The first connection made wins; the others are closed at once.
//
// The race is written over ConnectAttempts, which starts attempts, waits for them and tells the
// time, so that it is the same whether the platform's sockets or a test's fakes stand behind it.

/// How long an attempt has alone before the next one starts beside it.
inline constexpr std::chrono::milliseconds kConnectAttemptDelay{250};

/// The most attempts under way at once.
inline constexpr std::size_t kMostOpenAttempts = 4;

/// The connect attempts of one race, each known by the index of its address in the list raced.
/// Each address is started at most once.
class ConnectAttempts {
 public:
  using Clock = std::chrono::steady_clock;

  /// An attempt that has ended, and how: kConnected when its connection is made.
  struct Ended {
    std::size_t attempt = 0;
    ConnectStatus status = ConnectStatus::kFailed;
  };

  virtual ~ConnectAttempts() = default;

  /// The time by which the race keeps its bound and its delays.
  virtual Clock::time_point Now() = 0;

  /// Starts a connect to address as attempt number attempt. Nothing while the connect is under
  /// way; how it ended when it ended at once (made, or failed before any wait).
  virtual std::optional<ConnectStatus> Start(std::size_t attempt, const IpAddress& address) = 0;

  /// Waits at most bound for one of the attempts under_way (not empty) to end: which one and how,
  /// or nothing when none ended within bound. Never gives an attempt that is not in under_way.
  virtual std::optional<Ended> WaitForAny(std::span<const std::size_t> under_way,
                                          std::chrono::microseconds bound) = 0;

  /// Drops an attempt that is under way at once, without lingering.
  virtual void Close(std::size_t attempt) = 0;
};

/// How a race ended.
struct RaceOutcome {
  /// The index of the address whose connection was made; nothing when none was.
  std::optional<std::size_t> winner;
  /// When none was made: how the attempt that ended last ended, kTimedOut when the bound ran out
  /// with attempts under way or not yet started.
  ConnectStatus last_failure = ConnectStatus::kFailed;
};

/// The order in which addresses are tried: by family in turn, starting with the family of the
/// first, each family in the order given. {6a, 6b, 4a, 4b} gives the indices of 6a, 4a, 6b, 4b.
std::vector<std::size_t> RaceOrder(std::span<const IpAddress> addresses);

/// Races connects to addresses (not empty) through attempts, all within bound from the start: the
/// first attempt starts at once, each next in RaceOrder when an attempt fails or
/// kConnectAttemptDelay after the last one started, never more than kMostOpenAttempts under way.
/// Once a connection is made every other attempt under way is closed, and the winner is left to
/// the caller; when none is made, nothing is left under way. With one address it is one connect
/// waited for up to bound.
RaceOutcome RaceConnects(std::span<const IpAddress> addresses, std::chrono::microseconds bound,
                         ConnectAttempts& attempts);

/// The cause of a race in which no connection was made, to a host of address_count addresses:
/// with one address the connect's own words (ConnectFailureCause), with more "no connection to
/// any of its 3 addresses (last: " and those words of the last failure, then ")".
std::string RaceFailureCause(std::size_t address_count, ConnectStatus last_failure);

/// How a race over the platform's sockets ended.
struct RacedConnect {
  PageSocketPtr socket;                           // the connection made; set for kConnected only
  ConnectStatus status = ConnectStatus::kFailed;  // kConnected, or RaceOutcome::last_failure
  std::size_t winner = 0;  // for kConnected: the index of the address that connected
};

/// Races connects to port (host order) of addresses over the platform's sockets (StartConnect,
/// WaitForAnyConnect), as RaceConnects does, within bound. The connection made is established,
/// ready for SendOnSocket and ReceiveFromSocket; nothing else the race started stays open. No
/// addresses give kFailed.
RacedConnect ConnectToAnyAddress(std::span<const IpAddress> addresses, std::uint16_t port,
                                 std::chrono::microseconds bound);

/// addresses with the one at index moved to the front, the others in their order: the address
/// that won a race goes first in the next.
void MoveToFront(std::vector<IpAddress>& addresses, std::size_t index);
