// The link benchmark: the real tool, minimal clients and curl sweep the fixture geo host, one
// after another, across a simulated link with a name server on its far side, over plain HTTP or
// over TLS. Run by hand, as root or where unprivileged user namespaces are allowed; see --help.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "contenders.h"
#include "far_side.h"
#include "launcher.h"
#include "link_options.h"
#include "private_link.h"
#include "report.h"
#include "run/country_table.h"
#include "test_certificates.h"

namespace {

constexpr long kPlainPeakKib = 8 * 1024;
constexpr long kTlsPeakKib = 16 * 1024;
// The port of the proxy beside the host, with --proxy.
constexpr std::uint16_t kProxyPort = 3128;

// The link is slow enough for the round trips to outweigh the work on either end.
bool IsSlowLink(const LinkSettings& link) {
  return !link.loopback && link.round_trip.count() > 0;
}

// At most 1.05 times the minimal client where round trips dominate (over TLS, the one that keeps
// its connection, and curl on one kept connection too); without them, 1.2 for plain HTTP, where
// the tool's own work shows most, and no target over TLS.
Targets TargetsFor(const LinkBenchOptions& options) {
  if (options.tls) {
    return {IsSlowLink(options.link) ? std::optional<double>(1.05) : std::nullopt, kTlsPeakKib};
  }
  return {IsSlowLink(options.link) ? 1.05 : 1.2, kPlainPeakKib};
}

// The far side, started on the far side of link; over TLS with a certificate of a fresh CA that
// the link's clients trust; with the proxy beside the host when asked. Gives the path of the
// bundle that trusts it, when there is one.
std::optional<std::string> StartFarSide(const LinkBenchOptions& options, PrivateLink& link,
                                        std::unique_ptr<FarSide>& far_side) {
  std::optional<KeyAndCertificate> tls;
  std::optional<std::string> trust;
  if (options.tls) {
    const KeyAndCertificate ca = MakeTestCa("Quindralotex link benchmark CA");
    // The link has made this process's mount namespace its own.
    if (std::string error = TrustCaInThisMountNamespace(ca.certificate_pem); !error.empty()) {
      throw std::runtime_error("trusting the benchmark's CA: " + error);
    }
    trust = OpenSslCaBundle();
    tls = IssueServerCertificate(ca, {options.link.host_name});
  }
  link.OnFarSide([&] {
    far_side = std::make_unique<FarSide>(
        link.far_address(), options.link.host_name, tls,
        options.proxy ? std::optional<std::uint16_t>(kProxyPort) : std::nullopt);
  });
  return trust;
}

// The proxy's URL as http_proxy and https_proxy give it, when there is one.
std::optional<std::string> ProxyUrl(const LinkBenchOptions& options, const PrivateLink& link) {
  if (!options.proxy) return std::nullopt;
  return "http://" + link.far_address() + ":" + std::to_string(kProxyPort);
}

ReportHeading Heading(const LinkBenchOptions& options, const ContenderPrograms& programs,
                      const PrivateLink& link, const FarSide& far_side, std::size_t countries,
                      const std::optional<std::string>& trust) {
  ReportHeading heading{
      link.Description(),    options.link.host_name, link.far_address(), countries,
      far_side.site_count(), programs.tool,          std::nullopt,       trust,
      std::nullopt,          ProxyUrl(options, link)};
  if (IsSlowLink(options.link)) {
    heading.round_trip_ms =
        std::chrono::duration<double, std::milli>(options.link.round_trip).count();
  }
  if (!programs.curl) heading.curl_left_out = options.no_curl ? "--no-curl" : "not installed";
  return heading;
}

int Run(const LinkBenchOptions& options) {
  const ContenderPrograms programs = FindContenderPrograms(options);
  const std::size_t countries = std::stoul(GetCountryItem(0));

  const sigset_t client_signals = BlockClientSignals();
  PrivateLink link(options.link);
  std::unique_ptr<FarSide> far_side;
  const std::optional<std::string> trust = StartFarSide(options, link, far_side);
  ForwardClientSignals(client_signals);

  const std::vector<Contender> contenders =
      MakeContenders(programs, options.link.host_name, link.scratch_directory(), countries,
                     options.tls, ProxyUrl(options, link));
  std::vector<std::string> names;
  std::vector<bool> held_to;
  for (const Contender& contender : contenders) {
    names.push_back(contender.name);
    held_to.push_back(contender.held_to);
  }
  Report report(Heading(options, programs, link, *far_side, countries, trust), names, held_to);

  const int rounds = options.repeat.value_or(IsSlowLink(options.link) ? 1 : 11);
  for (int round = 1; round <= rounds; ++round) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      report.Add(round, i, Measure(contenders[i], *far_side, options.timeout));
    }
  }
  return report.Conclude(TargetsFor(options), link.Forwarded()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kLaunchOption) return Launcher(argc, argv);
  try {
    return Run(ParseLinkBenchOptions(argc, argv));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "quindralotex_link_bench: %s\n\n%s", error.what(), kLinkBenchUsage);
    return 2;
  } catch (const Interrupted& error) {
    std::fprintf(stderr, "quindralotex_link_bench: stopped (%s)\n", error.what());
    return 130;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quindralotex_link_bench: %s\n", error.what());
    return 1;
  }
}
