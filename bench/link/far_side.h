#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "test_certificates.h"

/// What the far side has answered since it started.
struct FarSideCounts {
  std::size_t requests = 0;         // geo page requests answered on port 80
  std::size_t name_queries = 0;     // name server questions answered, of any kind
  std::size_t tls_requests = 0;     // geo page requests answered over TLS on port 443
  std::size_t tls_handshakes = 0;   // TLS handshakes completed
  std::size_t tls_resumptions = 0;  // of which resumed an earlier session
  std::size_t proxy_connects = 0;   // CONNECT requests the proxy saw, when there is one
  std::size_t proxy_requests = 0;   // and requests in absolute form (plain HTTP through it)

  FarSideCounts operator-(const FarSideCounts& earlier) const;
};

/// The far side of the link benchmark: a stand-in geo host and a name server on UDP port 53 that
/// gives an address for host_name, no address of another kind for it, and "no such name" for
/// every other name. Without TLS, the host answers every country on port 80 as the fixture data
/// says: complete answers only, then an orderly close, unless an HTTP/1.1 request and its answer
/// keep the connection for the next request. With TLS it does so on port 443, behind
/// the host's certificate, and port 80 answers every page with a 301 to the same page at
/// https://host_name. One thread serves all until destruction, many connections at a time, from
/// answers made once per page. With a proxy port, an HTTP proxy listens beside the host on that
/// port of its address (the tests' scripted proxy, forwarding everything) and counts what it sees:
/// a client that goes through it crosses the link to the proxy, which reaches the host at once.
class FarSide {
 public:
  /// Opens its sockets in the calling thread's network namespace. Throws std::runtime_error
  /// when it cannot listen.
  FarSide(const std::string& address, const std::string& host_name,
          const std::optional<KeyAndCertificate>& tls,
          std::optional<std::uint16_t> proxy_port = std::nullopt);
  ~FarSide();
  FarSide(const FarSide&) = delete;
  FarSide& operator=(const FarSide&) = delete;

  FarSideCounts Counts() const;
  /// How many sites the fixture data names: the records of a complete city list.
  std::size_t site_count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
