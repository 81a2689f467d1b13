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
  std::optional<std::string> curl;  // unset when it is left out or not installed
};

/// Finds the programs that the options name, curl on PATH unless one is named or it is left
/// out. Throws UsageError for a path that is no executable.
ContenderPrograms FindContenderPrograms(const LinkBenchOptions& options);

/// One client that sweeps the far side.
struct Contender {
  std::string name;
  Launch launch;
  bool is_tool = false;  // the tool answers a prompt and writes CLcitylist.csv
};

/// The tool, the minimal client and curl (when there is one), in this order, each set to sweep
/// every country of host, with its files in scratch. Throws std::runtime_error when it cannot
/// write them.
std::vector<Contender> MakeContenders(const ContenderPrograms& programs, const std::string& host,
                                      const std::string& scratch, std::size_t countries);

/// One sweep of one contender.
struct Measurement {
  double seconds = 0;
  long peak_kib = 0;
  FarSideCounts counts;  // what the far side answered it
  std::string problem;   // empty when the run did all it should
};

/// Runs contender to its end, stopped after timeout, and checks that it did all a sweep should:
/// exit code 0, one request per country, and for the tool a complete CLcitylist.csv.
Measurement Measure(const Contender& contender, const FarSide& far_side, std::size_t countries,
                    std::chrono::seconds timeout);
