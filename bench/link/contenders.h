#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "far_side.h"
#include "launcher.h"
#include "link_options.h"

/// The programs that sweep the far side, as absolute paths: the clients start in directories of
/// their own.
struct ContenderPrograms {
  std::string tool;
  std::string client;
  std::string kept_client;          // over TLS: the minimal client that keeps its connection
  std::optional<std::string> curl;  // unset when it is left out or not installed
};

/// Finds the programs that the options name: the minimal client for plain HTTP or for TLS, the
/// minimal TLS client that keeps its connection, curl on PATH unless one is named or it is left
/// out. Throws UsageError for a path that is no executable.
ContenderPrograms FindContenderPrograms(const LinkBenchOptions& options);

/// One client that sweeps the far side.
struct Contender {
  std::string name;
  Launch launch;
  bool is_tool = false;            // the tool runs with --yes and writes CLcitylist.csv
  std::size_t plain_requests = 0;  // the requests of a full sweep on port 80
  std::size_t tls_requests = 0;    // and over TLS on port 443
  std::size_t tls_handshakes = 0;  // the handshakes on port 443
  bool held_to = false;            // the tool's wall time is held to this one's
  bool through_proxy = false;      // it reaches the host through the proxy beside it
};

/// Over plain HTTP: the tool, the minimal client (the yardstick) and curl (when there is one).
/// Over TLS: the tool, the minimal client that keeps its connection (the yardstick), the minimal
/// client that makes a fresh connection for each page, curl on one kept connection and curl with
/// a connection for each page (when there is curl). In this order, each set to sweep every
/// country of host, with its files in scratch. Over TLS the tool asks port 80 once, finds the
/// move, and asks port 443 from then on, and the others ask port 443 alone. With a proxy (its
/// URL), the tool and curl go through it, named by http_proxy and https_proxy: a CONNECT for
/// each of their TLS connections and the plain requests in absolute form. Throws
/// std::runtime_error when it cannot write their files.
std::vector<Contender> MakeContenders(const ContenderPrograms& programs, const std::string& host,
                                      const std::string& scratch, std::size_t countries, bool tls,
                                      const std::optional<std::string>& proxy);

/// One sweep of one contender.
struct Measurement {
  double seconds = 0;
  long peak_kib = 0;
  FarSideCounts counts;  // what the far side answered it
  std::string problem;   // empty when the run did all it should
};

/// Runs contender to its end, stopped after timeout, and checks that it did all a sweep should:
/// exit code 0, the requests it should make (through the proxy, when it goes through it), and
/// for the tool a complete CLcitylist.csv.
Measurement Measure(const Contender& contender, const FarSide& far_side,
                    std::chrono::seconds timeout);
