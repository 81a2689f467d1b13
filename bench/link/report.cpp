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

void PrintRow(const std::string& round, const std::string& name, double seconds,
              const FarSideCounts& counts, long peak_kib) {
  std::printf("%-7s %-16s %9.3f s %9zu %13zu %11s\n", round.c_str(), name.c_str(), seconds,
              counts.requests, counts.name_queries, MiB(peak_kib).c_str());
  std::fflush(stdout);
}

void PrintHeading(const ReportHeading& heading) {
  std::printf("Quindralotex link benchmark\n");
  std::printf("link:  %s\n", heading.link.c_str());
  std::printf("host:  %s is %s (name server %s port 53); %zu countries, %zu sites\n",
              heading.host.c_str(), heading.far_address.c_str(), heading.far_address.c_str(),
              heading.countries, heading.sites);
  std::printf("tool:  %s\n", heading.tool.c_str());
  if (heading.curl_left_out) std::printf("curl:  not run (%s)\n", heading.curl_left_out->c_str());
  std::printf("\n%-7s %-16s %11s %9s %13s %11s\n", "round", "client", "wall time", "requests",
              "name queries", "peak RSS");
}

void PrintWire(const WireCounts& wire) {
  if (wire.packets == 0) return;
  std::printf("wire: %llu packets, each held %.3f ms longer than asked on average\n",
              static_cast<unsigned long long>(wire.packets),
              std::chrono::duration<double, std::milli>(wire.lateness).count() /
                  static_cast<double>(wire.packets));
}

}  // namespace

Report::Report(const ReportHeading& heading, std::vector<std::string> contender_names)
    : names_(std::move(contender_names)),
      seconds_(names_.size()),
      peaks_(names_.size()),
      counts_(names_.size()) {
  PrintHeading(heading);
}

void Report::Add(int round, std::size_t contender, const Measurement& measurement) {
  rounds_ = std::max(rounds_, round);
  PrintRow(std::to_string(round), names_[contender], measurement.seconds, measurement.counts,
           measurement.peak_kib);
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
    PrintRow("median", names_[i], Median(seconds_[i]), counts_[i], peaks_[i]);
  }
  std::printf("(wall times: medians of %d rounds; peak RSS: the highest)\n", rounds_);
}

void Report::PrintRatios(const Targets& targets) const {
  const double tool_ratio = Median(seconds_[0]) / Median(seconds_[1]);
  std::printf("\nquindralotex / minimal client: %.2f (target at most %.2f: %s)\n", tool_ratio,
              targets.tool_ratio, tool_ratio <= targets.tool_ratio ? "met" : "missed");
  if (names_.size() > 2) {
    std::printf("curl / minimal client:         %.2f\n", Median(seconds_[2]) / Median(seconds_[1]));
  }
  std::printf("quindralotex peak resident memory: %s (target under %s: %s)\n",
              MiB(peaks_[0]).c_str(), MiB(targets.tool_peak_kib).c_str(),
              peaks_[0] < targets.tool_peak_kib ? "met" : "missed");
}
