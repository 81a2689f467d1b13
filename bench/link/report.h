#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "contenders.h"
#include "private_link.h"

/// What the link benchmark measures against, printed before the first round.
struct ReportHeading {
  std::string link;  // PrivateLink::Description()
  std::string host;
  std::string far_address;
  std::size_t countries = 0;
  std::size_t sites = 0;
  std::string tool;
  std::optional<std::string> curl_left_out;  // why curl is not run; unset when it is
  std::optional<std::string> tls_trust;      // over TLS: the bundle that trusts the bench's CA
  std::optional<double> round_trip_ms;       // the link's round trip, when it has one
  std::optional<std::string> proxy;          // the proxy's URL, when the clients may use one
};

/// The targets the tool is held to.
struct Targets {
  std::optional<double> tool_ratio;  // the tool's wall time over the minimal client's, at most
  long tool_peak_kib = 0;            // the tool's peak resident memory, under
};

/// The benchmark's report on standard output: a row per measurement as it comes, then medians,
/// the round trips a page, the tool's ratios to the others and whether the targets are met. Over
/// TLS the rows count the requests on either port, the handshakes and those that resumed a
/// session; with a proxy, also the CONNECT requests and the requests in absolute form that it
/// saw. Contenders are counted as MakeContenders orders them: the tool first, the yardstick
/// second; held_to says to which the tool's ratio target applies.
class Report {
 public:
  Report(const ReportHeading& heading, std::vector<std::string> contender_names,
         std::vector<bool> held_to);

  void Add(int round, std::size_t contender, const Measurement& measurement);
  /// Prints the medians (after more than one round), the ratios, the targets and what the wire
  /// carried. Gives whether every run did all it should.
  bool Conclude(const Targets& targets, const WireCounts& wire) const;

 private:
  void PrintMedians() const;
  void PrintRatios(const Targets& targets) const;

  bool tls_;
  bool proxy_;
  std::optional<double> round_trip_ms_;
  std::size_t countries_;
  std::vector<std::string> names_;
  std::vector<bool> held_to_;
  std::vector<std::vector<double>> seconds_;
  std::vector<long> peaks_;
  std::vector<FarSideCounts> counts_;
  int rounds_ = 0;
  bool all_complete_ = true;
};
