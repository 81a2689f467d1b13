#include "net/tls_version.h"

#include <array>

namespace {

constexpr std::uint16_t kSsl20 = 0x0002;
constexpr std::uint16_t kTls12 = 0x0303;
constexpr std::uint16_t kTls13 = 0x0304;

}  // namespace

bool IsAcceptedTlsVersion(std::uint16_t version) {
  return version == kTls12 || version == kTls13;
}

std::string TlsVersionName(std::uint16_t version) {
  switch (version) {
    case kUnknownTlsVersion:
      return "unknown";
    case kSsl20:
      return "SSL 2.0";
    case 0x0300:
      return "SSL 3.0";
    case 0x0301:
    case 0x0302:
    case kTls12:
    case kTls13:
      return "TLS 1." + std::to_string(version - 0x0301);
    default:
      break;
  }
  constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                         '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string name = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(version >> shift) & 0xF];
  return name;
}

std::string TlsVersionRefusal(std::uint16_t version) {
  const bool older = version != kUnknownTlsVersion && version < kTls12;
  return (older ? "protocol version below TLS 1.2: "
                : "protocol version other than TLS 1.2 and 1.3: ") +
         TlsVersionName(version);
}
