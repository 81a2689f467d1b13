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
/// of every completed handshake, before the host reads the request; resumed, when given, learns
/// whether it resumed an earlier session.
HostStreamMaker TlsStreamMaker(const KeyAndCertificate& certificate,
                               std::function<TlsHandshake(int connection)> handshake = {},
                               ServerNamesSeen* names = nullptr,
                               std::function<void(bool session_resumed)> resumed = {});

/// The plain host's answer that moves the requested page to https://host and the same path:
/// the status line of status (301 Moved Permanently, 302 Found, ...) and a Location header.
HostReply MoveToHttps(const std::string& request, const std::string& host, int status = 301);

/// A TLS test geo host on 127.0.0.1 and a free port, presenting certificate and doing what
/// handshake gives for each connection (by default, the full handshake); see TlsStreamMaker.
TestGeoHost TlsTestGeoHost(TestGeoHost::Script script, const KeyAndCertificate& certificate,
                           std::function<TlsHandshake(int connection)> handshake = {},
                           ServerNamesSeen* names = nullptr);

/// An answer framed by the close: the status line "HTTP/1.1 200 OK", an empty line and body.
std::string ToCloseAnswer(std::string_view body);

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
/// answers framed by the close with and without close_notify, many records, silence and resets
/// after the answer, and a handshake that a host resets or leaves unanswered. A client keeps every
/// byte that came before the end, and no case ends at the deadline of a fetch whose waits are
/// short.
std::vector<TlsReplyCase> TlsReplyCases();

/// How a page of KeptPage is framed.
enum class KeptFraming { kLength, kChunked, kToClose };

/// A page as a host that keeps connections sends it (coded) and as the page reading gets it
/// (decoded: the head as sent, the body without its chunked coding).
struct KeptPage {
  std::string coded;
  std::string decoded;
};

/// The answer for path: status_line, head_lines (each with its CR LF) and a body of links,
/// tags and multi-byte characters that names path. Chunked, its chunks end inside a link, inside
/// a tag, inside a multi-byte character and between the CR and the LF of a line end, one has an
/// extension and a trailer follows the last.
KeptPage KeptPageFor(std::string_view path, KeptFraming framing,
                     std::string_view status_line = "HTTP/1.1 200 OK",
                     std::string_view head_lines = "");

/// The path of fetch n (from 0) of a kept host case: "/iso/" and two letters.
std::string KeptCasePath(int n);

/// The fetches of a kept host case.
inline constexpr int kKeptCaseFetches = 8;

/// One way a host treats the connections it keeps, for kKeptCaseFetches fetches of KeptCasePath
/// in turn by one client, and what it sees of them.
struct KeptHostCase {
  const char* label;
  TestGeoHost::KeptScript script;
  std::size_t connections;  // the handshakes the host sees
  std::size_t requests;     // the requests it reads
  std::vector<int> failed;  // the fetches whose answer is a failed attempt; the others are pages
  // The page that every other fetch gets (see KeptPageFor).
  KeptFraming framing = KeptFraming::kLength;
  const char* status_line = "HTTP/1.1 200 OK";
  const char* head_lines = "";
};

/// Content-Length, chunked and close-framed answers; a host that closes a kept connection after
/// every answer or every 7 without saying so, says "Connection: close", answers HTTP/1.0 with and
/// without keep-alive, sends "100 Continue" first, closes or resets a kept connection as the next
/// request arrives (once, and with the new connection failing too), frames an answer badly or
/// cuts a chunked body before its last chunk.
std::vector<KeptHostCase> KeptHostCases();

/// A certificate that the client must refuse, and why.
struct RefusedCertificateCase {
  const char* label;
  const KeyAndCertificate& certificate;
};

/// The certificates of pki that fail verification: by the CA nobody trusts, for another name,
/// expired.
std::vector<RefusedCertificateCase> RefusedCertificateCases(const TestPki& pki);
