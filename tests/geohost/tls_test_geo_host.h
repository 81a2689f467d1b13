#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "test_certificates.h"
#include "test_geo_host.h"

// The test geo host over TLS (OpenSSL's server side), and the plain host's move to it.

/// What the TLS host does on one connection before any request.
enum class TlsHandshake {
  kComplete,          // the full handshake with the host's certificate
  kOnlyTls10,         // the full handshake, speaking TLS 1.0 and nothing else
  kOnlyTls11,         // the full handshake, speaking TLS 1.1 and nothing else
  kResetAfterHello,   // reads the client's hello, then resets the connection
  kSilentAfterHello,  // reads the client's hello, then says nothing until the client closes
};

/// The server names (SNI) that clients sent to a TLS host, one per completed handshake in the
/// order of their completion; the empty text for a client that sent none.
class ServerNamesSeen {
 public:
  void Add(std::string name);
  std::vector<std::string> Names() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

/// A stream maker for TestGeoHost that makes each connection a TLS server, presenting the
/// certificate (with its key) and doing what handshake gives for the connection's number (by
/// default, the full handshake on every connection). names, when given, learns the server name
/// of every completed handshake, before the host reads the request.
HostStreamMaker TlsStreamMaker(const KeyAndCertificate& certificate,
                               std::function<TlsHandshake(int connection)> handshake = {},
                               ServerNamesSeen* names = nullptr);

/// The plain host's answer that moves the requested page to https://host and the same path:
/// the status line of status (301 Moved Permanently, 302 Found, ...) and a Location header.
HostReply MoveToHttps(const std::string& request, const std::string& host, int status = 301);

/// A TLS test geo host on 127.0.0.1 and a free port, presenting certificate and doing what
/// handshake gives for each connection (by default, the full handshake); see TlsStreamMaker.
TestGeoHost TlsTestGeoHost(TestGeoHost::Script script, const KeyAndCertificate& certificate,
                           std::function<TlsHandshake(int connection)> handshake = {},
                           ServerNamesSeen* names = nullptr);

/// One way a TLS host answers, and what a client keeps of it: the first kept bytes of the reply.
struct TlsReplyCase {
  const char* label;
  HostReply reply;
  TlsHandshake handshake;
  std::size_t kept;
  /// What the client's answer says went wrong on the way; empty when the answer speaks for itself.
  const char* cause;
};

/// The ways of answering over TLS where a client's TLS layer can lose bytes or wait too long:
/// with and without close_notify, many records, silence and resets after the answer, and a
/// handshake that a host resets or leaves unanswered. A client keeps every byte that came before
/// the end, and no case ends at the deadline of a fetch whose waits are short.
std::vector<TlsReplyCase> TlsReplyCases();

/// A certificate that the client must refuse, and why.
struct RefusedCertificateCase {
  const char* label;
  const KeyAndCertificate& certificate;
};

/// The certificates of pki that fail verification: by the CA nobody trusts, for another name,
/// expired.
std::vector<RefusedCertificateCase> RefusedCertificateCases(const TestPki& pki);
