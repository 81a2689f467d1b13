#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "private_link.h"

/// What the command line asks of the link benchmark.
struct LinkBenchOptions {
  LinkSettings link{QUINDRALOTEX_GEO_HOST};
  /// The host serves its pages over HTTPS and moves every plain request there.
  bool tls = false;
  /// The tool and curl reach the host through an HTTP proxy beside it, named by http_proxy and
  /// https_proxy.
  bool proxy = false;
  std::optional<int> repeat;  // unset: the default for the link
  std::string tool = QUINDRALOTEX_BINARY;
  std::optional<std::string> client;  // unset: the minimal client built beside the benchmark
  std::optional<std::string> curl;
  bool no_curl = false;
  std::chrono::seconds timeout{600};
};

/// A command line the benchmark cannot follow; the message says what is wrong with it.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The text of --help.
extern const char* const kLinkBenchUsage;

/// Reads the command line. --help prints the usage and exits; anything else it cannot follow
/// throws UsageError.
LinkBenchOptions ParseLinkBenchOptions(int argc, char** argv);
