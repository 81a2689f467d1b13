// The link benchmark: the real tool, a minimal client and curl sweep the fixture geo host, one
// after another, across a simulated link with a name server on its far side. Run by hand, as
// root or where unprivileged user namespaces are allowed; see --help.

#include <cstdio>
#include <memory>
#include <string>

#include "contenders.h"
#include "far_side.h"
#include "launcher.h"
#include "link_options.h"
#include "private_link.h"
#include "report.h"
#include "run/country_table.h"

namespace {

// The link is slow enough for the round trips to outweigh the work on either end.
bool IsSlowLink(const LinkSettings& link) {
  return !link.loopback && link.round_trip.count() > 0;
}

ReportHeading Heading(const LinkBenchOptions& options, const ContenderPrograms& programs,
                      const PrivateLink& link, const FarSide& far_side, std::size_t countries) {
  ReportHeading heading{link.Description(), options.link.host_name, link.far_address(),
                        countries,          far_side.site_count(),  programs.tool,
                        std::nullopt};
  if (!programs.curl) heading.curl_left_out = options.no_curl ? "--no-curl" : "not installed";
  return heading;
}

int Run(const LinkBenchOptions& options) {
  const ContenderPrograms programs = FindContenderPrograms(options);
  const std::size_t countries = std::stoul(GetCountryItem(0));

  const sigset_t client_signals = BlockClientSignals();
  PrivateLink link(options.link);
  std::unique_ptr<FarSide> far_side;
  link.OnFarSide(
      [&] { far_side = std::make_unique<FarSide>(link.far_address(), options.link.host_name); });
  ForwardClientSignals(client_signals);

  const std::vector<Contender> contenders =
      MakeContenders(programs, options.link.host_name, link.scratch_directory(), countries);
  std::vector<std::string> names;
  for (const Contender& contender : contenders) names.push_back(contender.name);
  Report report(Heading(options, programs, link, *far_side, countries), names);

  const bool slow_link = IsSlowLink(options.link);
  const int rounds = options.repeat.value_or(slow_link ? 1 : 11);
  for (int round = 1; round <= rounds; ++round) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      report.Add(round, i, Measure(contenders[i], *far_side, countries, options.timeout));
    }
  }
  const Targets targets{slow_link ? 1.05 : 1.2, 8 * 1024};
  return report.Conclude(targets, link.Forwarded()) ? 0 : 1;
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
