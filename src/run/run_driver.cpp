#include "run/run_driver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console_safe.h"
#include "fetch/answer_judgement.h"
#include "fetch/failed_attempt_cause.h"
#include "net/failure_words.h"
#include "pagereading/geo_page_reading.h"
#include "run/country_table.h"
#include "run/page_report.h"
#include "run/run_text.h"

namespace {

constexpr int kMaxAttempts = 6;
constexpr std::uint32_t kRetryPauseMs = 4000;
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

void WriteBannerAndPrompt(Console& console) {
  console.WriteText(Line("Quindralotex **************************************************") +
                    Line("This tool visits the Craigslist geo page for every country code") +
                    Line("and attempts to find all the regional subsites automatically.") +
                    Line("") + Line("Continue? [y/N]") + Line(""));
}

// How a download that gave no page ended.
struct DownloadFailure {
  bool secure = false;  // the last attempt went over HTTPS
  std::optional<std::string> certificate_problem;
  std::optional<GeoPageAnswer::ProxyRefusal> proxy_refusal;
  bool tls_library_missing = false;
  std::string cause;  // why the last attempt failed, for the user
};

// A failure that no retry mends: the run ends at once.
bool EndsAtOnce(const DownloadFailure& failure) {
  return failure.certificate_problem || failure.proxy_refusal || failure.tls_library_missing;
}

// Fetches until an answer is a page: long enough, not known to be cut short, and no failure of
// the host's own. Gives nothing after the last failed attempt, or at once when the host's
// certificate is refused or TLS is out of reach, which no retry mends; the caller then takes a
// fatal end.
std::optional<GeoPageReading> DownloadWithRetry(const RunWorld& world, std::string_view geo_host,
                                                std::string_view path, DownloadFailure& failure) {
  for (int failed = 0;;) {
    GeoPageAnswer answer = world.pages.FetchGeoPage(geo_host, path);
    failure = {answer.secure,
               std::move(answer.certificate_problem),
               std::move(answer.proxy_refusal),
               answer.tls_library_missing,
               {}};
    if (EndsAtOnce(failure)) return std::nullopt;
    // Only the last attempt's cause is ever shown; the reading below takes the answer's text.
    const bool last = failed + 1 >= kMaxAttempts;
    if (last) failure.cause = AttemptFailureCause(answer);
    if (answer.text.size() >= kMinPageBytes && !IsCutAnswer(answer)) {
      GeoPageReading reading = ReadGeoPage(std::move(answer.text));
      if (reading.outcome != GeoPageOutcome::kHostFailure) return reading;
    }
    if (last) return std::nullopt;
    ++failed;
    world.console.WriteText(".");
    world.pause.Pause(kRetryPauseMs);
  }
}

// A text from the platform or the host as one line that cannot control the terminal. Empty stays
// empty.
std::string OneSafeLine(std::string_view text) {
  return ConsoleSafe(OneLine(text));
}

std::string FatalDownloadLines(std::string_view geo_host, std::string_view path,
                               const DownloadFailure& failure, const RunProxies& proxies) {
  if (failure.proxy_refusal) {
    const std::string proxy = ConsoleSafe(failure.proxy_refusal->proxy);
    return std::string(kLineEnd) +
           Line("  Fatal Error: the proxy " + proxy +
                (failure.proxy_refusal->credentials_sent
                     ? " refused the user name and password given -- aborting."
                     : " asks for a user name and password -- aborting.")) +
           Line("");
  }
  if (failure.certificate_problem) {
    return std::string(kLineEnd) +
           Line("  Fatal Error: could not verify the certificate of " + std::string(geo_host) +
                " (" + ConsoleSafe(ReasonLine(*failure.certificate_problem)) + ") -- aborting.") +
           Line("");
  }
  if (failure.tls_library_missing) {
    return std::string(kLineEnd) +
           Line(
               "  Fatal Error: HTTPS needs the OpenSSL 3 library (libssl.so.3), which could not "
               "be loaded -- aborting.") +
           Line("");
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
  return std::string(kLineEnd) +
         Line("  Could not download " + scheme + std::string(geo_host) + std::string(path)) +
         Line("  Fatal Error: Internet connection problems -- aborting.") +
         Line("  Last attempt: " + cause) + automatic + Line("");
}

// The line that ends a run whose proxy setting cannot be used; empty when it can.
std::string ProxyProblemLines(const RunProxies& proxies) {
  for (const ProxyChoice* choice : {&proxies.http, &proxies.https}) {
    if (choice->problem.empty()) continue;
    return Line("  Fatal Error: " + OneSafeLine(choice->variable) +
                " cannot be used: " + OneSafeLine(choice->problem) + " -- aborting.") +
           Line("");
  }
  return {};
}

std::string RecordsBoundLines(std::size_t max_bytes) {
  const auto mebibytes = static_cast<std::int32_t>(max_bytes >> 20);
  return Line("  Fatal Error: more than " + NumberText(mebibytes) +
              " MiB of records -- aborting.") +
         Line("");
}

std::string AnswersWithoutListLine(const std::vector<std::string>& codes) {
  std::string line = "  Answers without a list of subsites: " +
                     NumberText(static_cast<std::int32_t>(codes.size())) + " (";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) line += ", ";
    line += codes[i];
  }
  return Line(line + ")");
}

}  // namespace

int RunProgram(const RunWorld& world, const RunSettings& settings) {
  Console& console = world.console;
  // A proxy setting that cannot be used must not turn into a direct connection, nor into a
  // prompt for a run that cannot go.
  if (const std::string problem = ProxyProblemLines(settings.proxies); !problem.empty()) {
    console.WriteText(problem);
    return kExitFailure;
  }
  WriteBannerAndPrompt(console);
  if (settings.ask_first && LowerCase(console.WaitForKey()) != "y") {
    console.WriteText(Line("ABORTING.") + Line(""));
    return kExitSuccess;
  }
  if (const std::string proxies = ProxyUseLine(settings.proxies); !proxies.empty()) {
    console.WriteText(Line(ConsoleSafe(proxies)));
  }

  CityListText city_list = StartCityList();
  std::vector<std::string> without_list;
  const std::int32_t count = CountValue(GetCountryItem(0));
  const std::string count_text = NumberText(count);
  for (std::int32_t n = 1; n <= count; ++n) {
    const std::string item = GetCountryItem(n);
    const std::string_view code = std::string_view(item).substr(0, 2);
    const std::string_view name = item.size() > 3 ? std::string_view(item).substr(3) : "";

    console.WriteText(NumberText(n) + "/" + count_text + ": " + std::string(name) + "...");
    const std::string path = std::string(kPathPrefix) + LowerCase(code);
    DownloadFailure failure;
    const std::optional<GeoPageReading> reading =
        DownloadWithRetry(world, settings.geo_host, path, failure);
    if (!reading) {
      console.WriteText(FatalDownloadLines(settings.geo_host, path, failure, settings.proxies));
      return kExitFailure;
    }
    ShowGeoPage(*reading, console);
    if (!AppendGeoPageRecords(city_list, code, name, *reading, settings.max_city_list_bytes)) {
      console.WriteText(std::string(kLineEnd) + RecordsBoundLines(settings.max_city_list_bytes));
      return kExitFailure;
    }
    if (HoldsNoList(*reading)) without_list.emplace_back(code);
  }

  std::string closing = std::string(kLineEnd) + Line("Done");
  if (!without_list.empty()) closing += AnswersWithoutListLine(without_list);
  // A run that read nothing while some answers were unreadable says more about the host than
  // about its subsites: the earlier file is worth more than a header alone.
  // The name comes from the command line; shown as given, but it may not control the terminal.
  const std::string file_name = ConsoleSafe(settings.file_name);
  if (city_list.size() == StartCityList().size() && !without_list.empty()) {
    console.WriteText(closing + Line("  No subsites found: " + file_name + " was left as it was.") +
                      Line(""));
    return kExitSomeAnswersWithoutList;
  }
  console.WriteText(closing);
  if (std::error_code failure = world.file.WriteCityList(city_list)) {
    std::string reason = failure.message();
    while (reason.ends_with('\n') || reason.ends_with('\r')) reason.pop_back();
    console.WriteText(Line("  Could not write " + file_name + ": " + reason) + Line(""));
    return kExitFailure;
  }
  console.WriteText(Line("Output written to " + file_name) + Line(""));
  return without_list.empty() ? kExitSuccess : kExitSomeAnswersWithoutList;
}
