// The geo page fetch where only the test's private network can stage the case: no name server
// at all, and an address that never answers.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "fetch/geo_page_fetch.h"
#include "in_private_network.h"
#include "private_network.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A short connection timeout value for the tests: 200 gives waits of 204.8 ms.
constexpr std::int32_t kShortTimeout = 200;
constexpr Ipv4Address kLoopback{{127, 0, 0, 1}};

// The lookup of a name that no one knows fails quietly, with no name server to ask in here.
TEST(FetchGeoPageInPrivateNetwork, UnknownHostGivesAnEmptyResult) {
  REQUIRE_PRIVATE_NETWORK();
  EXPECT_EQ(LookUpIpv4Address("no-such-host.invalid"), std::nullopt);
  EXPECT_EQ(LookUpIpv4Address("localhost"), kLoopback);
  GeoPageFetcher fetcher({.timeout_value = kShortTimeout});
  EXPECT_EQ(fetcher.FetchGeoPage("no-such-host.invalid", "/iso/ad").text, "");
}

// A host that never answers the connect costs one bound, not the system's own limit of minutes.
TEST(FetchGeoPageInPrivateNetwork, ConnectToASilentAddressEndsAfterOneBound) {
  REQUIRE_PRIVATE_NETWORK();
  std::optional<SilentAddress> silent;
  try {
    silent.emplace();
  } catch (const std::runtime_error& error) {
    const char* ci = std::getenv("CI");
    if (ci && std::string_view(ci) == "true") FAIL() << error.what();
    GTEST_SKIP() << "needs a TUN device: " << error.what();
  }
  int lookups = 0;
  PageSocketCalls calls;
  calls.look_up = [&](std::string_view) {
    ++lookups;
    return std::optional<Ipv4Address>(Ipv4Address{SilentAddress::kPeer});
  };
  GeoPageFetcher fetcher({.timeout_value = 1024}, calls);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(fetcher.FetchGeoPage("silent", "/iso/ad").text, "");
    const Clock::duration elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_EQ(lookups, attempt) << "a failed connect drops the kept address";
  }
}

}  // namespace
