#pragma once

#include <openssl/types.h>

#include <chrono>
#include <string>
#include <vector>

// Certificates for the TLS test hosts, made afresh by the tests with OpenSSL: a CA of their own
// and server certificates that it signs, each as PEM text.

struct KeyAndCertificate {
  std::string key_pem;
  std::string certificate_pem;
};

/// A self-signed CA certificate named common_name, valid from a day ago for ten years, with a
/// new EC P-256 key.
KeyAndCertificate MakeTestCa(const std::string& common_name);

/// A server certificate signed by ca for the DNS names given (the first is also its common
/// name), valid from now + not_before to now + not_after, with a new key.
KeyAndCertificate IssueServerCertificate(const KeyAndCertificate& ca,
                                         const std::vector<std::string>& dns_names,
                                         std::chrono::seconds not_before = -std::chrono::hours(24),
                                         std::chrono::seconds not_after = std::chrono::hours(24 *
                                                                                             365));

/// A new server context of OpenSSL's that presents certificate, with its key; the caller frees
/// it. Throws std::runtime_error, with OpenSSL's reason, when they do not load.
SSL_CTX* NewServerContext(const KeyAndCertificate& certificate);

/// The certificates that the tests use: a CA that the tests trust, and another that nobody trusts.
struct TestPki {
  KeyAndCertificate trusted_ca;
  KeyAndCertificate untrusted_ca;
  KeyAndCertificate for_host;         // the host, by the trusted CA
  KeyAndCertificate for_other_name;   // another name only, by the trusted CA
  KeyAndCertificate expired;          // the host, by the trusted CA, expired yesterday
  KeyAndCertificate by_untrusted_ca;  // the host, by the untrusted CA

  /// Made once per process.
  static const TestPki& For(const std::string& host);
};

/// The file that OpenSSL reads the roots it trusts from by default: the one that SSL_CERT_FILE
/// names, else OpenSSL's own default, with links followed to the file. Empty when there is none.
std::string OpenSslCaBundle();

/// Moves the CA bundles aside, in this process's mount namespace only, for copies that hold
/// ca_pem besides every root they held: OpenSslCaBundle() and the system's bundle, which Wine
/// reads, where they differ, each covered by a bind mount. The tool, started from here, trusts
/// the CA exactly as a user's machine trusts its roots, with no setting of its own. Call only in
/// a private mount namespace (see EnterPrivateNetwork). Gives the empty text on success,
/// otherwise why it failed.
std::string TrustCaInThisMountNamespace(const std::string& ca_pem);
