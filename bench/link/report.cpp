// The link benchmark's report: rows as the measurements come, then what they add up to.

#include "report.h"

#include <algorithm>
#include <cstdio>

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string MiB(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

void PrintColumns(bool tls, bool proxy) {
  if (tls) {
    std::printf("\n%-7s %-16s %11s %6s %6s %10s %8s %13s %11s", "round", "client", "wall time",
                "http", "https", "handshakes", "resumed", "name queries", "peak RSS");
  } else {
    std::printf("\n%-7s %-16s %11s %9s %13s %11s", "round", "client", "wall time", "requests",
                "name queries", "peak RSS");
  }
  if (proxy) std::printf(" %8s %9s", "CONNECT", "absolute");
  std::printf("\n");
}

void PrintRow(bool tls, bool proxy, const std::string& round, const std::string& name,
              double seconds, const FarSideCounts& counts, long peak_kib) {
  if (tls) {
    std::printf("%-7s %-16s %9.3f s %6zu %6zu %10zu %8zu %13zu %11s", round.c_str(), name.c_str(),
                seconds, counts.requests, counts.tls_requests, counts.tls_handshakes,
                counts.tls_resumptions, counts.name_queries, MiB(peak_kib).c_str());
  } else {
    std::printf("%-7s %-16s %9.3f s %9zu %13zu %11s", round.c_str(), name.c_str(), seconds,
                counts.requests, counts.name_queries, MiB(peak_kib).c_str());
  }
  if (proxy) std::printf(" %8zu %9zu", counts.proxy_connects, counts.proxy_requests);
  std::printf("\n");
  std::fflush(stdout);
}

void PrintHeading(const ReportHeading& heading) {
  std::printf("Quindralotex link benchmark\n");
  std::printf("link:  %s\n", heading.link.c_str());
  std::printf("host:  %s is %s (name server %s port 53); %zu countries, %zu sites\n",
              heading.host.c_str(), heading.far_address.c_str(), heading.far_address.c_str(),
              heading.countries, heading.sites);
  if (heading.tls_trust) {
    std::printf(
        "tls:   port 80 moves every page to https://%s, port 443 serves it with a certificate\n"
        "       of the benchmark's own CA, added to %s for the clients only\n",
        heading.host.c_str(), heading.tls_trust->c_str());
  }
  if (heading.proxy) {
    std::printf(
        "proxy: %s on the far side, beside the host; the tool and curl go through it\n"
        "       (http_proxy and https_proxy), the minimal clients go direct\n",
        heading.proxy->c_str());
  }
  std::printf("tool:  %s\n", heading.tool.c_str());
  if (heading.curl_left_out) std::printf("curl:  not run (%s)\n", heading.curl_left_out->c_str());
  PrintColumns(heading.tls_trust.has_value(), heading.proxy.has_value());
}

void PrintWire(const WireCounts& wire) {
  if (wire.packets == 0) return;
  std::printf("wire: %llu packets, each held %.3f ms longer than asked on average\n",
              static_cast<unsigned long long>(wire.packets),
              std::chrono::duration<double, std::milli>(wire.lateness).count() /
                  static_cast<double>(wire.packets));
}

}  // namespace

Report::Report(const ReportHeading& heading, std::vector<std::string> contender_names,
               std::vector<bool> held_to)
    : tls_(heading.tls_trust.has_value()),
      proxy_(heading.proxy.has_value()),
      round_trip_ms_(heading.round_trip_ms),
      countries_(heading.countries),
      names_(std::move(contender_names)),
      held_to_(std::move(held_to)),
      seconds_(names_.size()),
      peaks_(names_.size()),
      counts_(names_.size()) {
  PrintHeading(heading);
}

void Report::Add(int round, std::size_t contender, const Measurement& measurement) {
  rounds_ = std::max(rounds_, round);
  PrintRow(tls_, proxy_, std::to_string(round), names_[contender], measurement.seconds,
           measurement.counts, measurement.peak_kib);
  if (!measurement.problem.empty()) {
    std::printf("        %s FAILED: %s\n", names_[contender].c_str(), measurement.problem.c_str());
    all_complete_ = false;
  }
  seconds_[contender].push_back(measurement.seconds);
  peaks_[contender] = std::max(peaks_[contender], measurement.peak_kib);
  counts_[contender] = measurement.counts;
}

bool Report::Conclude(const Targets& targets, const WireCounts& wire) const {
  if (rounds_ > 1) PrintMedians();
  PrintRatios(targets);
  PrintWire(wire);
  if (!all_complete_) std::printf("\nSome runs FAILED (see above): their figures mean little.\n");
  return all_complete_;
}

void Report::PrintMedians() const {
  std::printf("\n");
  for (std::size_t i = 0; i < names_.size(); ++i) {
    PrintRow(tls_, proxy_, "median", names_[i], Median(seconds_[i]), counts_[i], peaks_[i]);
  }
  std::printf("(wall times: medians of %d rounds; peak RSS: the highest)\n", rounds_);
}

void Report::PrintRatios(const Targets& targets) const {
  if (round_trip_ms_ && *round_trip_ms_ > 0) {
    std::printf("\nround trips a page (median wall time / %zu pages / %.1f ms):\n", countries_,
                *round_trip_ms_);
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const double per_page = Median(seconds_[i]) * 1000 / static_cast<double>(countries_);
      std::printf("  %-28s %.2f\n", names_[i].c_str(), per_page / *round_trip_ms_);
    }
  }
  const double tool = Median(seconds_[0]);
  std::printf("\n");
  for (std::size_t i = 1; i < names_.size(); ++i) {
    const double ratio = tool / Median(seconds_[i]);
    std::printf("%-30s %.2f", ("quindralotex / " + names_[i] + ":").c_str(), ratio);
    if (targets.tool_ratio && held_to_[i]) {
      std::printf(" (target at most %.2f: %s)", *targets.tool_ratio,
                  ratio <= *targets.tool_ratio ? "met" : "missed");
    }
    std::printf("\n");
  }
  std::printf("quindralotex peak resident memory: %s (target under %s: %s)\n",
              MiB(peaks_[0]).c_str(), MiB(targets.tool_peak_kib).c_str(),
              peaks_[0] < targets.tool_peak_kib ? "met" : "missed");
}
