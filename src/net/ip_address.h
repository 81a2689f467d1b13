#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The addresses of a host as the connect takes them: IPv4 or IPv6, as bytes in network order.
// Reading an address from its text is pure and portable, so that the proxy settings can tell an
// address from a name without asking the system.

enum class IpFamily { kIpv4, kIpv6 };

/// An IPv4 or IPv6 address as its bytes in network order: 127.0.0.1 is kIpv4 with the bytes
/// {127, 0, 0, 1}, the rest zero; ::1 is kIpv6 with fifteen zero bytes and a 1.
struct IpAddress {
  IpFamily family = IpFamily::kIpv4;
  std::array<std::uint8_t, 16> bytes{};

  /// The bytes the family uses: 4 for IPv4, 16 for IPv6.
  std::size_t size() const { return family == IpFamily::kIpv4 ? 4 : 16; }
  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

/// The IPv4 address a.b.c.d.
IpAddress Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

/// The address that text writes: an IPv4 address as four decimal numbers 0 to 255 with dots
/// ("192.0.2.1", no leading zeros, no shorter forms), or an IPv6 address in the forms of RFC 4291
/// section 2.2 ("2001:db8::1", "::ffff:192.0.2.1"), without brackets and without a zone. Nothing
/// for any other text.
std::optional<IpAddress> ReadIpAddress(std::string_view text);

/// True when address lies in the network whose first prefix_bits bits are those of network, of
/// the same family; prefix_bits past the family's size count as all of them.
bool InNetwork(const IpAddress& address, const IpAddress& network, std::size_t prefix_bits);

/// The most addresses of one host that a connect tries.
inline constexpr std::size_t kMostHostAddresses = 8;

/// Adds address at the end of addresses unless it is there already or kMostHostAddresses are:
/// fed the resolver's answer in its order, it keeps that order without duplicates.
void KeepAddress(std::vector<IpAddress>& addresses, const IpAddress& address);
