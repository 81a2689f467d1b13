// Addresses read from their text, networks, and the list of a host's addresses.

#include "net/ip_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace {

IpAddress Ipv6(std::initializer_list<std::uint8_t> last_bytes,
               std::initializer_list<std::uint8_t> first_bytes = {}) {
  IpAddress address;
  address.family = IpFamily::kIpv6;
  std::copy(first_bytes.begin(), first_bytes.end(), address.bytes.begin());
  std::copy(last_bytes.begin(), last_bytes.end(),
            address.bytes.end() - static_cast<std::ptrdiff_t>(last_bytes.size()));
  return address;
}

TEST(IpAddress, ReadsTheTextOfAnAddress) {
  struct Case {
    std::string_view text;
    std::optional<IpAddress> address;
  } cases[] = {
      {"127.0.0.1", Ipv4(127, 0, 0, 1)},
      {"0.0.0.0", Ipv4(0, 0, 0, 0)},
      {"255.255.255.255", Ipv4(255, 255, 255, 255)},
      {"::1", Ipv6({1})},
      {"::", Ipv6({})},
      {"2001:db8::1", Ipv6({0, 1}, {0x20, 0x01, 0x0d, 0xb8})},
      {"2001:DB8:0:0:0:0:0:1", Ipv6({0, 1}, {0x20, 0x01, 0x0d, 0xb8})},
      {"1:2:3:4:5:6:7::", Ipv6({0, 0}, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7})},
      {"::ffff:192.0.2.1", Ipv6({0xff, 0xff, 192, 0, 2, 1})},
      {"fe80::", Ipv6({}, {0xfe, 0x80})},
      // Not addresses.
      {"", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1..2.3", std::nullopt},
      {"geo.example.org", std::nullopt},
      {":::", std::nullopt},
      {"1::2::3", std::nullopt},
      {":1::2", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:6:7:8::", std::nullopt},
      {"12345::1", std::nullopt},
      {"::1:", std::nullopt},
      {"::g", std::nullopt},
      {"1.2.3.4::", std::nullopt},
      {"::1.2.3.4:5", std::nullopt},
      {"[::1]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadIpAddress(c.text), c.address);
  }
}

TEST(IpAddress, TellsWhetherAnAddressIsInANetwork) {
  struct Case {
    const char* label;
    std::string_view address;
    std::string_view network;
    std::size_t bits;
    bool inside;
  } cases[] = {
      {"the /8", "10.9.8.7", "10.0.0.0", 8, true},
      {"outside the /8", "11.9.8.7", "10.0.0.0", 8, false},
      {"a prefix within a byte", "192.168.1.130", "192.168.1.128", 25, true},
      {"outside by the last bit of the prefix", "192.168.1.127", "192.168.1.128", 25, false},
      {"/0 holds every address of the family", "8.8.8.8", "0.0.0.0", 0, true},
      {"a host's /32", "10.0.0.1", "10.0.0.1", 32, true},
      {"more bits than the family has", "10.0.0.1", "10.0.0.1", 40, true},
      {"IPv6 /64", "2001:db8::5", "2001:db8::", 64, true},
      {"IPv6 outside", "2001:db9::5", "2001:db8::", 32, false},
      {"another family", "::ffff:10.0.0.1", "10.0.0.0", 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(InNetwork(*ReadIpAddress(c.address), *ReadIpAddress(c.network), c.bits), c.inside);
  }
}

TEST(IpAddress, KeepsEightAddressesInTheirOrderWithoutDuplicates) {
  std::vector<IpAddress> kept;
  const IpAddress v6 = Ipv6({1});
  KeepAddress(kept, v6);
  KeepAddress(kept, Ipv4(10, 0, 0, 1));
  KeepAddress(kept, v6);
  KeepAddress(kept, Ipv4(10, 0, 0, 1));
  EXPECT_EQ(kept, (std::vector<IpAddress>{v6, Ipv4(10, 0, 0, 1)}));
  for (std::uint8_t last = 2; last < 20; ++last) KeepAddress(kept, Ipv4(10, 0, 0, last));
  ASSERT_EQ(kept.size(), kMostHostAddresses);
  EXPECT_EQ(kept.back(), Ipv4(10, 0, 0, 7));
}

}  // namespace
