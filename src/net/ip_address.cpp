#include "net/ip_address.h"

#include <algorithm>
#include <cstddef>

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four decimal numbers 0 to 255 with dots between, into four bytes from out.
bool ReadDottedQuad(std::string_view text, std::uint8_t* out) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && IsDigit(text[digits]) && digits < 3) {
      value = value * 10 + (text[digits] - '0');
      ++digits;
    }
    // A leading zero would read as octal to some resolvers: such text is no address.
    if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) return false;
    out[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  return text.empty();
}

// One group of one to four hex digits at the front of text, taken off it.
std::optional<std::uint16_t> TakeGroup(std::string_view& text) {
  std::size_t digits = 0;
  unsigned value = 0;
  while (digits < text.size() && digits < 4 && HexValue(text[digits]) >= 0) {
    value = value * 16 + static_cast<unsigned>(HexValue(text[digits]));
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return static_cast<std::uint16_t>(value);
}

// The groups on one side of "::" (or of a whole address without it), separated by single colons;
// the last may be a dotted quad when it ends the address. Gives the bytes, or nothing.
std::optional<std::vector<std::uint8_t>> ReadGroups(std::string_view text, bool ends_address) {
  std::vector<std::uint8_t> bytes;
  if (text.empty()) return bytes;
  for (;;) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && ends_address && group.find('.') != group.npos) {
      std::uint8_t quad[4];
      if (!ReadDottedQuad(group, quad)) return std::nullopt;
      bytes.insert(bytes.end(), quad, quad + 4);
      return bytes;
    }
    std::string_view rest = group;
    const std::optional<std::uint16_t> value = TakeGroup(rest);
    if (!value || !rest.empty()) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(*value & 0xff));
    if (colon == std::string_view::npos) return bytes;
    text.remove_prefix(colon + 1);
    if (text.empty()) return std::nullopt;  // a single colon at the end
  }
}

std::optional<IpAddress> ReadIpv6(std::string_view text) {
  IpAddress address;
  address.family = IpFamily::kIpv6;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    const auto groups = ReadGroups(text, true);
    if (!groups || groups->size() != 16) return std::nullopt;
    std::copy(groups->begin(), groups->end(), address.bytes.begin());
    return address;
  }
  const std::string_view after = text.substr(gap + 2);
  if (after.find("::") != std::string_view::npos) return std::nullopt;
  const auto head = ReadGroups(text.substr(0, gap), false);
  const auto tail = ReadGroups(after, true);
  // The gap stands for one group of zeros at least.
  if (!head || !tail || head->size() + tail->size() > 14) return std::nullopt;
  std::copy(head->begin(), head->end(), address.bytes.begin());
  std::copy(tail->begin(), tail->end(),
            address.bytes.end() - static_cast<std::ptrdiff_t>(tail->size()));
  return address;
}

}  // namespace

IpAddress Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

std::optional<IpAddress> ReadIpAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ReadIpv6(text);
  IpAddress address;
  if (!ReadDottedQuad(text, address.bytes.data())) return std::nullopt;
  return address;
}

bool InNetwork(const IpAddress& address, const IpAddress& network, std::size_t prefix_bits) {
  if (address.family != network.family) return false;
  const std::size_t bits = std::min(prefix_bits, address.size() * 8);
  const std::size_t whole = bits / 8;
  if (!std::equal(address.bytes.begin(), address.bytes.begin() + static_cast<std::ptrdiff_t>(whole),
                  network.bytes.begin())) {
    return false;
  }
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - bits % 8));
  return (address.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

void KeepAddress(std::vector<IpAddress>& addresses, const IpAddress& address) {
  if (addresses.size() >= kMostHostAddresses) return;
  if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) return;
  addresses.push_back(address);
}
