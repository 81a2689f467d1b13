#include "net/tls_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Each version as both TLS layers report it, in TLS's own numbering: only TLS 1.2 and 1.3 pass,
// and a refusal names the version, as "below TLS 1.2" only when it is older.
TEST(TlsVersion, OnlyTls12And13AreAccepted) {
  struct Case {
    std::uint16_t version;
    bool accepted;
    const char* refusal;  // for a version not accepted
  } cases[] = {
      {0x0303, true, ""},
      {0x0304, true, ""},
      {0x0302, false, "protocol version below TLS 1.2: TLS 1.1"},
      {0x0301, false, "protocol version below TLS 1.2: TLS 1.0"},
      {0x0300, false, "protocol version below TLS 1.2: SSL 3.0"},
      {0x0002, false, "protocol version below TLS 1.2: SSL 2.0"},
      {0x0305, false, "protocol version other than TLS 1.2 and 1.3: 0x0305"},
      {0xfefd, false, "protocol version other than TLS 1.2 and 1.3: 0xfefd"},  // DTLS 1.2
      {kUnknownTlsVersion, false, "protocol version other than TLS 1.2 and 1.3: unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(IsAcceptedTlsVersion(c.version), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(TlsVersionRefusal(c.version), c.refusal);
    }
  }
}

}  // namespace
