#pragma once

#include <cstdint>
#include <string>

// The protocol version a TLS handshake settled on, and which versions the tool accepts: TLS 1.2
// and 1.3. Both TLS layers ask their library for these alone, but a library may settle on an
// older one all the same (Wine's Schannel ignores what it is asked for), so each layer reads the
// version after every handshake and judges it here.

/// A version as TLS numbers it on the wire (ProtocolVersion): 0x0300 is SSL 3.0, 0x0301 to 0x0304
/// are TLS 1.0 to TLS 1.3. kUnknownTlsVersion stands for one the platform could not name.
inline constexpr std::uint16_t kUnknownTlsVersion = 0;

/// True for TLS 1.2 and TLS 1.3, false for every other version, older, newer or unknown.
bool IsAcceptedTlsVersion(std::uint16_t version);

/// The version's usual name ("SSL 3.0", "TLS 1.1"); any other as "0x" and four hex digits, and
/// kUnknownTlsVersion as "unknown".
std::string TlsVersionName(std::uint16_t version);

/// Why a handshake that settled on a version not accepted fails, one line for TlsStart::reason:
/// "protocol version below TLS 1.2: TLS 1.1", or for a version that is not older,
/// "protocol version other than TLS 1.2 and 1.3: " and its name.
std::string TlsVersionRefusal(std::uint16_t version);
