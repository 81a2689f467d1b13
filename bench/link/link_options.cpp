// The link benchmark's command line.

#include "link_options.h"

#include <cstdio>
#include <cstdlib>

const char* const kLinkBenchUsage =
    "usage: quindralotex_link_bench [--rtt-ms MS | --loopback] [--tls] [--proxy]\n"
    "                               [--repeat N] [--tool PATH] [--client PATH]\n"
    "                               [--curl PATH | --no-curl] [--timeout-s S]\n"
    "\n"
    "Sweeps the fixture geo host across a simulated link with the tool, with a minimal client\n"
    "(one lookup, one send per request) and with curl (all URLs in one process), one after\n"
    "another, and reports their wall times, the ratios to the minimal client and the tool's\n"
    "peak resident memory. Needs root, or unprivileged user namespaces and /dev/net/tun.\n"
    "\n"
    "  --rtt-ms MS    round trip of the link in milliseconds, half held each way (default 10;\n"
    "                 0 forwards at once)\n"
    "  --loopback     no link: client and far side share one loopback interface\n"
    "  --tls          the host serves HTTPS with a certificate from a CA of the benchmark's\n"
    "                 own, which the clients trust through the system's bundle, and answers\n"
    "                 plain HTTP with a 301 to the same page there; the yardstick is a minimal\n"
    "                 client that keeps one connection, beside one that makes a fresh\n"
    "                 connection and a full TLS handshake per page, and curl runs twice: on one\n"
    "                 kept connection (HTTP/1.1) and with a connection per page (HTTP/1.0)\n"
    "  --proxy        an HTTP proxy listens beside the host, on the far side's port 3128, and\n"
    "                 the tool and curl reach the host through it (http_proxy and https_proxy\n"
    "                 name it; the minimal clients go direct); the rows count the CONNECT\n"
    "                 requests and the requests in absolute form that it saw\n"
    "  --repeat N     rounds of the clients; the report gives medians (default 1;\n"
    "                 11 without a round trip, where one sweep takes a tenth of a second)\n"
    "  --tool PATH    the tool to measure (default: the one built beside this benchmark)\n"
    "  --client PATH  the minimal client with a connection per page (default: the one built\n"
    "                 beside this benchmark)\n"
    "  --curl PATH    the curl to run (default: curl on PATH, skipped when there is none)\n"
    "  --no-curl      leave curl out\n"
    "  --timeout-s S  longest time one client may take before it is stopped (default 600)\n";

namespace {

double Number(const std::string& option, const char* text) {
  char* end = nullptr;
  const double value = text ? std::strtod(text, &end) : -1;
  if (!text || *end != '\0' || !(value >= 0)) {
    throw UsageError(option + " needs a number of 0 or more");
  }
  return value;
}

// The command line, option by option; a value is taken right after its option.
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
  /// The next option, or null after the last.
  const char* NextOption() {
    option_at_ = ++at_;
    return at_ < argc_ ? argv_[at_] : nullptr;
  }
  double NumberValue() { return Number(argv_[option_at_], Value()); }
  std::string PathValue() {
    const char* text = Value();
    if (!text) throw UsageError(std::string(argv_[option_at_]) + " needs a path");
    return text;
  }

 private:
  const char* Value() { return at_ + 1 < argc_ ? argv_[++at_] : nullptr; }

  int argc_;
  char** argv_;
  int at_ = 0;
  int option_at_ = 0;
};

}  // namespace

LinkBenchOptions ParseLinkBenchOptions(int argc, char** argv) {
  LinkBenchOptions options;
  Arguments arguments(argc, argv);
  while (const char* next = arguments.NextOption()) {
    const std::string option = next;
    if (option == "--rtt-ms") {
      options.link.round_trip =
          std::chrono::microseconds(static_cast<long long>(arguments.NumberValue() * 1000 + 0.5));
    } else if (option == "--loopback") {
      options.link.loopback = true;
    } else if (option == "--tls") {
      options.tls = true;
    } else if (option == "--proxy") {
      options.proxy = true;
    } else if (option == "--repeat") {
      options.repeat = static_cast<int>(arguments.NumberValue());
      if (*options.repeat < 1) throw UsageError("--repeat needs 1 or more");
    } else if (option == "--tool") {
      options.tool = arguments.PathValue();
    } else if (option == "--client") {
      options.client = arguments.PathValue();
    } else if (option == "--curl") {
      options.curl = arguments.PathValue();
    } else if (option == "--no-curl") {
      options.no_curl = true;
    } else if (option == "--timeout-s") {
      options.timeout = std::chrono::seconds(static_cast<long long>(arguments.NumberValue()));
    } else if (option == "--help" || option == "-h") {
      std::fputs(kLinkBenchUsage, stdout);
      std::exit(0);
    } else {
      throw UsageError("unknown option " + option);
    }
  }
  return options;
}
