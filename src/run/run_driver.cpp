#include "run/run_driver.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console_safe.h"
#include "fetch/answer_judgement.h"
#include "fetch/failed_attempt_cause.h"
#include "fetch/host_pushback.h"
#include "net/failure_words.h"
#include "pagereading/geo_page_reading.h"
#include "run/country_table.h"
#include "run/page_report.h"
#include "run/run_output.h"
#include "run/run_text.h"

namespace {

constexpr int kMaxAttempts = 6;
constexpr std::uint32_t kRetryPauseMs = 4000;
// A host that asks for a longer wait before the next request is not waited for: the run ends.
constexpr std::uint64_t kLongestHostWaitSeconds = 120;
// So many answers in a row that refuse the client (403) end the run: going on against a host that
// blocks the machine would only lengthen the block.
constexpr int kMaxRefusalsInARow = 3;
constexpr std::string_view kPathPrefix = "/iso/";
constexpr std::string_view kLineEnd = "\r\n";

// Reads the count the table gives for index 0: leading blanks, tabs and line feeds skipped,
// then decimal digits, as far as they go.
std::int32_t CountValue(std::string_view text) {
  std::size_t at = text.find_first_not_of(" \t\n");
  if (at == std::string_view::npos) return 0;
  bool negative = false;
  if (text[at] == '-' || text[at] == '+') negative = text[at++] == '-';
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::string Line(std::string_view text) {
  return std::string(text) + std::string(kLineEnd);
}

std::string BannerAndPrompt() {
  return Line("Quindralotex **************************************************") +
         Line("This tool visits the Craigslist geo page for every country code") +
         Line("and attempts to find all the regional subsites automatically.") + Line("") +
         Line("Continue? [y/N]") + Line("");
}

// How a download that gave no page ended.
struct DownloadFailure {
  bool secure = false;  // the last attempt went over HTTPS
  std::optional<std::string> certificate_problem;
  std::optional<GeoPageAnswer::ProxyRefusal> proxy_refusal;
  bool tls_library_missing = false;
  std::optional<std::uint64_t> wait_asked;  // seconds the host asked for, beyond the longest wait
  std::optional<std::string> refusal;       // the first line of the last of the refusals in a row
  std::string cause;                        // why the last attempt failed, for the user
};

// A failure that no retry mends: the run ends at once.
bool EndsAtOnce(const DownloadFailure& failure) {
  return failure.certificate_problem || failure.proxy_refusal || failure.tls_library_missing;
}

// What lasts from one download to the next.
struct SweepState {
  int refusals_in_a_row = 0;  // answers with status 403, the last ones fetched
};

// Fetches until an answer is a page: long enough, not known to be cut short, and no failure of
// the host's own. Between attempts it pauses for kRetryPauseMs, or as long as the host asks when
// that is longer. Gives nothing after the last failed attempt; or at once when the host's
// certificate is refused, TLS is out of reach, the host asks for a wait beyond the longest one
// taken, or refuses the client kMaxRefusalsInARow times in a row, which no retry mends. The
// caller then takes a fatal end.
std::optional<GeoPageReading> DownloadWithRetry(const RunWorld& world, RunOutput& output,
                                                std::string_view geo_host, std::string_view path,
                                                SweepState& state, DownloadFailure& failure) {
  for (int failed = 0;;) {
    GeoPageAnswer answer = world.pages.FetchGeoPage(geo_host, path);
    failure = {};
    failure.secure = answer.secure;
    failure.certificate_problem = std::move(answer.certificate_problem);
    failure.proxy_refusal = std::move(answer.proxy_refusal);
    failure.tls_library_missing = answer.tls_library_missing;
    if (EndsAtOnce(failure)) return std::nullopt;
    state.refusals_in_a_row = IsRefusal(answer.text) ? state.refusals_in_a_row + 1 : 0;
    if (state.refusals_in_a_row >= kMaxRefusalsInARow) {
      failure.refusal = ShownStatusLine(answer.text);
      return std::nullopt;
    }
    // Only the last attempt's cause is ever shown; the reading below takes the answer's text.
    const bool last = failed + 1 >= kMaxAttempts;
    if (last) failure.cause = AttemptFailureCause(answer);
    const std::optional<std::uint64_t> wait = AskedWaitSeconds(answer.text, world.pause.Now());
    if (answer.text.size() >= kMinPageBytes && !IsCutAnswer(answer)) {
      GeoPageReading reading = ReadGeoPage(std::move(answer.text));
      if (reading.outcome != GeoPageOutcome::kHostFailure) return reading;
    }
    if (last) return std::nullopt;
    if (wait && *wait > kLongestHostWaitSeconds) {
      failure.wait_asked = wait;
      return std::nullopt;
    }
    ++failed;
    output.Show(".");
    world.pause.Pause(std::max(kRetryPauseMs, static_cast<std::uint32_t>(wait.value_or(0)) * 1000));
  }
}

// A text from the platform or the host as one line that cannot control the terminal. Empty stays
// empty.
std::string OneSafeLine(std::string_view text) {
  return ConsoleSafe(OneLine(text));
}

// The lines of a fatal end of a download, after the progress line and before the blank line.
std::string FatalDownloadLines(std::string_view geo_host, std::string_view path,
                               const DownloadFailure& failure, const RunProxies& proxies) {
  if (failure.proxy_refusal) {
    return Line("  Fatal Error: the proxy " + ConsoleSafe(failure.proxy_refusal->proxy) +
                (failure.proxy_refusal->credentials_sent
                     ? " refused the user name and password given -- aborting."
                     : " asks for a user name and password -- aborting."));
  }
  if (failure.certificate_problem) {
    return Line("  Fatal Error: could not verify the certificate of " + std::string(geo_host) +
                " (" + ConsoleSafe(ReasonLine(*failure.certificate_problem)) + ") -- aborting.");
  }
  if (failure.tls_library_missing) {
    return Line(
        "  Fatal Error: HTTPS needs the OpenSSL 3 library (libssl.so.3), which could not be "
        "loaded -- aborting.");
  }
  if (failure.refusal) {
    return Line("  Fatal Error: the host refuses this machine (403 Forbidden) -- aborting.") +
           Line("  Last attempt: " + OneSafeLine(*failure.refusal));
  }
  if (failure.wait_asked) {
    return Line("  Fatal Error: the host asks to wait " + std::to_string(*failure.wait_asked) +
                " s before the next request -- aborting.");
  }
  const std::string scheme = failure.secure ? "https://" : "http://";
  std::string cause = OneSafeLine(failure.cause);
  if (cause.empty()) cause = "no answer";
  std::string automatic;
  if (proxies.automatic_unread) {
    automatic = Line(
        "  The system may find a proxy automatically, which this tool does not do: https_proxy "
        "and http_proxy can name one.");
  }
  return Line("  Could not download " + scheme + std::string(geo_host) + std::string(path)) +
         Line("  Fatal Error: Internet connection problems -- aborting.") +
         Line("  Last attempt: " + cause) + automatic;
}

// The line that ends a run whose proxy setting cannot be used; empty when it can.
std::string ProxyProblemLine(const RunProxies& proxies) {
  for (const ProxyChoice* choice : {&proxies.http, &proxies.https}) {
    if (choice->problem.empty()) continue;
    return Line("  Fatal Error: " + OneSafeLine(choice->variable) +
                " cannot be used: " + OneSafeLine(choice->problem) + " -- aborting.");
  }
  return {};
}

std::string RecordsBoundLine(std::size_t max_bytes) {
  const auto mebibytes = static_cast<std::int32_t>(max_bytes >> 20);
  return Line("  Fatal Error: more than " + NumberText(mebibytes) + " MiB of records -- aborting.");
}

std::string AnswersWithoutListLine(const std::vector<std::string>& codes) {
  if (codes.empty()) return {};
  std::string line = "  Answers without a list of subsites: " +
                     NumberText(static_cast<std::int32_t>(codes.size())) + " (";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) line += ", ";
    line += codes[i];
  }
  return Line(line + ")");
}

std::string CouldNotWriteLine(std::string_view file_name, const std::error_code& failure) {
  return Line("  Could not write " + std::string(file_name) + ": " + ReasonLine(failure.message()));
}

// The check of the list's place and the question, before the sweep. Gives the exit code when the
// run ends there.
std::optional<int> EndBeforeTheSweep(const RunWorld& world, RunOutput& output,
                                     const RunSettings& settings, std::string_view file_name) {
  // A proxy setting that cannot be used must not turn into a direct connection, nor into a
  // prompt for a run that cannot go.
  if (const std::string problem = ProxyProblemLine(settings.proxies); !problem.empty()) {
    output.Report(problem, {}, kLineEnd);
    return kExitFailure;
  }
  // A place the list cannot go is found before anything is asked or fetched.
  if (std::error_code failure = world.file.CheckWritable()) {
    output.Report(CouldNotWriteLine(file_name, failure), {}, kLineEnd);
    return kExitFailure;
  }
  if (!settings.ask_first) {
    output.Show(BannerAndPrompt());
    return std::nullopt;
  }
  // Asking, even a quiet run shows what it asks.
  world.console.WriteText(BannerAndPrompt());
  if (LowerCase(world.console.WaitForKey()) == "y") return std::nullopt;
  output.Show(Line("ABORTING.") + Line(""));
  return kExitSuccess;
}

// The closing lines of a completed sweep and the file. Gives the exit code.
int EndTheRun(const RunWorld& world, RunOutput& output, const CityListText& city_list,
              const std::vector<std::string>& without_list, std::string_view file_name) {
  const std::string done = std::string(kLineEnd) + Line("Done");
  // A run that read nothing while some answers were unreadable says more about the host than
  // about its subsites: the earlier file is worth more than a header alone.
  if (city_list.size() == StartCityList().size() && !without_list.empty()) {
    output.Report(
        AnswersWithoutListLine(without_list) +
            Line("  No subsites found: " + std::string(file_name) + " was left as it was."),
        done, kLineEnd);
    return kExitSomeAnswersWithoutList;
  }
  output.Report(AnswersWithoutListLine(without_list), done);
  if (std::error_code failure = world.file.WriteCityList(city_list)) {
    output.Report(CouldNotWriteLine(file_name, failure), {}, kLineEnd);
    return kExitFailure;
  }
  output.Show(Line("Output written to " + std::string(file_name)) + Line(""));
  return without_list.empty() ? kExitSuccess : kExitSomeAnswersWithoutList;
}

}  // namespace

int RunProgram(const RunWorld& world, const RunSettings& settings) {
  RunOutput output(world.console, settings.quiet);
  // The name comes from the command line; shown as given, but it may not control the terminal.
  const std::string file_name = ConsoleSafe(settings.file_name);
  if (std::optional<int> exit_code = EndBeforeTheSweep(world, output, settings, file_name)) {
    return *exit_code;
  }
  if (const std::string proxies = ProxyUseLine(settings.proxies); !proxies.empty()) {
    output.Show(Line(ConsoleSafe(proxies)));
  }

  CityListText city_list = StartCityList();
  std::vector<std::string> without_list;
  SweepState state;
  const std::int32_t count = CountValue(GetCountryItem(0));
  const std::string count_text = NumberText(count);
  for (std::int32_t n = 1; n <= count; ++n) {
    const std::string item = GetCountryItem(n);
    const std::string_view code = std::string_view(item).substr(0, 2);
    const std::string_view name = item.size() > 3 ? std::string_view(item).substr(3) : "";

    output.Show(NumberText(n) + "/" + count_text + ": " + std::string(name) + "...");
    const std::string path = std::string(kPathPrefix) + LowerCase(code);
    DownloadFailure failure;
    const std::optional<GeoPageReading> reading =
        DownloadWithRetry(world, output, settings.geo_host, path, state, failure);
    if (!reading) {
      output.Report(FatalDownloadLines(settings.geo_host, path, failure, settings.proxies),
                    kLineEnd, kLineEnd);
      return kExitFailure;
    }
    ShowGeoPage(*reading, output);
    if (!AppendGeoPageRecords(city_list, code, name, *reading, settings.max_city_list_bytes)) {
      output.Report(RecordsBoundLine(settings.max_city_list_bytes), kLineEnd, kLineEnd);
      return kExitFailure;
    }
    if (HoldsNoList(*reading)) without_list.emplace_back(code);
  }
  return EndTheRun(world, output, city_list, without_list, file_name);
}
