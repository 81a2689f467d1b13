// The geo page fetch where only the test's private network can stage the case: no name server
// at all, a name server that never answers, and an address that never answers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fetch/geo_page_fetch.h"
#include "in_private_network.h"
#include "private_network.h"
#include "signal_nature.h"
#include "test_geo_host.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A short connection timeout value for the tests: 200 gives waits of 204.8 ms.
constexpr std::int32_t kShortTimeout = 200;
const IpAddress kLoopback = Ipv4(127, 0, 0, 1);
const IpAddress kSilentPeer = Ipv4(SilentAddress::kPeer[0], SilentAddress::kPeer[1],
                                   SilentAddress::kPeer[2], SilentAddress::kPeer[3]);
// Not in any /etc/hosts of the private network: only a name server could answer for it.
constexpr std::string_view kUnknownName = "geo.nowhere.test";

std::set<std::string> ThreadsOfThisProcess() {
  std::set<std::string> threads;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    threads.insert(entry.path().filename().string());
  }
  return threads;
}

// The signals a thread blocks, from the SigBlk line of its status.
std::uint64_t BlockedSignals(const std::string& thread) {
  std::ifstream status("/proc/self/task/" + thread + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

template <typename Call>
Clock::duration TimeOf(Call call) {
  const Clock::time_point start = Clock::now();
  call();
  return Clock::now() - start;
}

// The lookup of a name that no one knows fails quietly, with no name server to ask in here.
TEST(FetchGeoPageInPrivateNetwork, UnknownHostGivesAnEmptyResult) {
  REQUIRE_PRIVATE_NETWORK();
  const LookUpResult unknown = LookUpAddresses("no-such-host.invalid", 5s);
  EXPECT_TRUE(unknown.addresses.empty());
  EXPECT_EQ(unknown.status, LookUpStatus::kNotFound);
  const LookUpResult local = LookUpAddresses("localhost", 5s);
  EXPECT_EQ(local.addresses, std::vector<IpAddress>{kLoopback});
  EXPECT_EQ(local.status, LookUpStatus::kFound);
  GeoPageFetcher fetcher({.timeout_value = kShortTimeout});
  EXPECT_EQ(fetcher.FetchGeoPage("no-such-host.invalid", "/iso/ad").text, "");
}

// A lookup or a connect that fails says why, in the user's words.
TEST(FetchGeoPageInPrivateNetwork, FailedLookUpOrConnectSaysWhy) {
  REQUIRE_PRIVATE_NETWORK();
  enum class Stage { kNothing, kSilentNameServer, kSilentAddress };
  struct Case {
    const char* label;
    Stage stage;
    std::string_view host;
    std::vector<IpAddress> addresses;  // the lookup's answer, when it is not the resolver's
    std::string_view cause;
  } cases[] = {
      {"a name no one knows",
       Stage::kNothing,
       "no-such-host.invalid",
       {},
       "the host name could not be found"},
      {"a name server that never answers",
       Stage::kSilentNameServer,
       kUnknownName,
       {},
       "no answer from the name server in time"},
      {"an address that never answers",
       Stage::kSilentAddress,
       "silent",
       {kSilentPeer},
       "no answer in time at connect"},
      {"an address without a route",
       Stage::kNothing,
       "unrouted",
       {Ipv4(10, 11, 12, 13)},
       "the connection could not be made (network unreachable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<SilentNameServer> name_server;
    std::unique_ptr<SilentAddress> silent;
    if (c.stage == Stage::kSilentNameServer && !(name_server = StageOrSkip<SilentNameServer>())) {
      return;
    }
    if (c.stage == Stage::kSilentAddress && !(silent = StageOrSkip<SilentAddress>())) return;
    PageSocketCalls calls;
    if (!c.addresses.empty()) {
      calls.look_up = [&](std::string_view, std::chrono::microseconds) {
        return LookUpResult{c.addresses, LookUpStatus::kFound};
      };
    }
    const GeoPageAnswer answer =
        GeoPageFetcher({.timeout_value = kShortTimeout}, calls).FetchGeoPage(c.host, "/iso/ad");
    EXPECT_EQ(answer.text, "");
    EXPECT_EQ(answer.failure_cause, c.cause);
  }
}

// The lookup gives the addresses of both families, each once, and no more than eight.
TEST(FetchGeoPageInPrivateNetwork, LookUpGivesEveryAddressOfBothFamilies) {
  REQUIRE_PRIVATE_NETWORK();
  std::string hosts = "127.0.0.1 localhost\n::1 dual\n127.0.0.1 dual\n::1 dual\n";
  for (int last = 2; last <= 13; ++last) hosts += "127.0.0." + std::to_string(last) + " many\n";
  const auto file = StageOrSkip<HostsFileOver>(hosts);
  if (!file) return;
  const LookUpResult dual = LookUpAddresses("dual", 5s);
  EXPECT_EQ(dual.status, LookUpStatus::kFound);
  EXPECT_EQ(std::set(dual.addresses.begin(), dual.addresses.end()),
            (std::set<IpAddress>{*ReadIpAddress("::1"), kLoopback}));
  EXPECT_EQ(dual.addresses.size(), 2u);
  const LookUpResult many = LookUpAddresses("many", 5s);
  EXPECT_EQ(many.addresses.size(), kMostHostAddresses);
  EXPECT_EQ(std::set(many.addresses.begin(), many.addresses.end()).size(), kMostHostAddresses);
}

// A host whose name has an IPv6 address alone is reached over IPv6.
TEST(FetchGeoPageInPrivateNetwork, HostWithAnIpv6AddressAloneIsReached) {
  REQUIRE_PRIVATE_NETWORK();
  const auto file = StageOrSkip<HostsFileOver>("127.0.0.1 localhost\n::1 six\n");
  if (!file) return;
  TestGeoHost host([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); }, 0,
                   "::1");
  GeoPageFetcher fetcher({.port = host.port(), .timeout_value = kShortTimeout});
  const GeoPageAnswer answer = fetcher.FetchGeoPage("six", "/iso/ad");
  EXPECT_EQ(answer.text, PatternBytes(100)) << answer.failure_cause;
}

// A dead first address costs the race's delay, not a connect bound, and the address that
// connected goes first at the next connection.
TEST(FetchGeoPageInPrivateNetwork, DeadFirstAddressCostsAFractionOfASecond) {
  REQUIRE_PRIVATE_NETWORK();
  const auto silent = StageOrSkip<SilentAddress>();
  if (!silent) return;
  TestGeoHost host([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); });
  std::vector<std::vector<IpAddress>> raced;
  PageSocketCalls calls;
  calls.look_up = [&](std::string_view, std::chrono::microseconds) {
    return LookUpResult{{kSilentPeer, kLoopback}, LookUpStatus::kFound};
  };
  calls.connect = [&](std::span<const IpAddress> addresses, std::uint16_t port,
                      std::chrono::microseconds bound) {
    raced.emplace_back(addresses.begin(), addresses.end());
    return ConnectToAnyAddress(addresses, port, bound);
  };
  GeoPageFetcher fetcher({.port = host.port()}, calls);  // a connect bound of 5.389120 s
  const Clock::duration elapsed =
      TimeOf([&] { EXPECT_EQ(fetcher.FetchGeoPage("two", "/iso/ad").text, PatternBytes(100)); });
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 2500ms) << "a connect bound is 5.389120 s";
  EXPECT_EQ(fetcher.FetchGeoPage("two", "/iso/ad").text, PatternBytes(100));
  ASSERT_EQ(raced.size(), 2u);
  EXPECT_EQ(raced[0], (std::vector<IpAddress>{kSilentPeer, kLoopback}));
  EXPECT_EQ(raced[1], (std::vector<IpAddress>{kLoopback, kSilentPeer}));
}

// When no address connects, the cause counts them and names the last failure; the next attempt
// looks the name up again.
TEST(FetchGeoPageInPrivateNetwork, NoAddressThatConnectsSaysHowMany) {
  REQUIRE_PRIVATE_NETWORK();
  int lookups = 0;
  PageSocketCalls calls;
  calls.look_up = [&](std::string_view, std::chrono::microseconds) {
    ++lookups;
    return LookUpResult{{Ipv4(10, 11, 12, 13), kLoopback}, LookUpStatus::kFound};
  };
  GeoPageFetcher fetcher({.port = UnusedPort(), .timeout_value = kShortTimeout}, calls);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const GeoPageAnswer answer = fetcher.FetchGeoPage("two", "/iso/ad");
    EXPECT_EQ(answer.failure_cause,
              "no connection to any of its 2 addresses (last: the connection was refused)");
    EXPECT_EQ(lookups, attempt);
  }
}

// A host that never answers the connect costs one bound, not the system's own limit of minutes.
TEST(FetchGeoPageInPrivateNetwork, ConnectToASilentAddressEndsAfterOneBound) {
  REQUIRE_PRIVATE_NETWORK();
  const auto silent = StageOrSkip<SilentAddress>();
  if (!silent) return;
  int lookups = 0;
  PageSocketCalls calls;
  calls.look_up = [&](std::string_view, std::chrono::microseconds) {
    ++lookups;
    return LookUpResult{{kSilentPeer}, LookUpStatus::kFound};
  };
  GeoPageFetcher fetcher({.timeout_value = 1024}, calls);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const Clock::duration elapsed =
        TimeOf([&] { EXPECT_EQ(fetcher.FetchGeoPage("silent", "/iso/ad").text, ""); });
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_EQ(lookups, attempt) << "a failed connect drops the kept address";
  }
}

// A name server that never answers costs one bound (or what is left of the deadline), not the
// 90 s of the resolver's options, and the next attempt asks again.
TEST(FetchGeoPageInPrivateNetwork, LookupWithoutAnAnswerEndsAfterOneBound) {
  REQUIRE_PRIVATE_NETWORK();
  const auto name_server = StageOrSkip<SilentNameServer>();
  if (!name_server) return;

  Clock::duration elapsed = TimeOf([] {
    const LookUpResult unanswered = LookUpAddresses(kUnknownName, 300ms);
    EXPECT_TRUE(unanswered.addresses.empty());
    EXPECT_EQ(unanswered.status, LookUpStatus::kNoAnswer);
  });
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 800ms);
  EXPECT_EQ(LookUpAddresses("localhost", 300ms).addresses, std::vector<IpAddress>{kLoopback})
      << "the hosts file still answers";

  int lookups = 0;
  PageSocketCalls calls;
  calls.look_up = [&](std::string_view name, std::chrono::microseconds bound) {
    ++lookups;
    return LookUpAddresses(name, bound);
  };
  GeoPageFetcher fetcher({.timeout_value = 1024}, calls);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    elapsed = TimeOf([&] { EXPECT_EQ(fetcher.FetchGeoPage(kUnknownName, "/iso/ad").text, ""); });
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_EQ(lookups, attempt) << "an unanswered lookup is not kept";
  }

  GeoPageFetcher short_deadline({.deadline = 400ms});
  elapsed = TimeOf([&] { EXPECT_EQ(short_deadline.FetchGeoPage(kUnknownName, "/").text, ""); });
  EXPECT_GE(elapsed, 400ms);
  EXPECT_LT(elapsed, 900ms) << "the bound alone would be 5.389120 s";
}

// The lookup left to the system may still wait while the file is written: a signal meant for
// the process must not run the fatal end on it, beside the write.
TEST(FetchGeoPageInPrivateNetwork, UnansweredLookupTakesNoSignal) {
  REQUIRE_PRIVATE_NETWORK();
  const auto name_server = StageOrSkip<SilentNameServer>();
  if (!name_server) return;
  const std::vector<SignalNature>& signals = EverySignal();  // found out before the thread starts
  const std::set<std::string> before = ThreadsOfThisProcess();
  EXPECT_TRUE(LookUpAddresses(kUnknownName, 200ms).addresses.empty());
  int waiting = 0;
  for (const std::string& thread : ThreadsOfThisProcess()) {
    if (before.contains(thread)) continue;
    ++waiting;
    const std::uint64_t blocked = BlockedSignals(thread);
    for (const SignalNature& signal : signals) {
      if (!signal.catchable) continue;
      EXPECT_TRUE(blocked >> (signal.number - 1) & 1) << "signal " << signal.number;
    }
  }
  EXPECT_EQ(waiting, 1) << "the lookup still waits for the resolver";
}

// The lookup left to the system does not keep the process from ending.
TEST(FetchGeoPageInPrivateNetwork, UnansweredLookupDoesNotHoldUpTheEnd) {
  REQUIRE_PRIVATE_NETWORK();
  const auto name_server = StageOrSkip<SilentNameServer>();
  if (!name_server) return;
  const Clock::duration elapsed = TimeOf([] {
    EXPECT_EXIT(
        {
          LookUpAddresses(kUnknownName, 200ms);
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
  });
  EXPECT_LT(elapsed, 5s) << "the resolver alone would take 90 s";
}

}  // namespace
