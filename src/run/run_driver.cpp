#include "run/run_driver.h"

#include <cstdint>
#include <optional>
#include <string>

#include "console/console_text.h"
#include "run/country_table.h"

namespace {

constexpr std::size_t kMinResponseBytes = 50;
constexpr int kMaxAttempts = 6;
constexpr std::uint32_t kRetryPauseMs = 4000;
constexpr std::string_view kPathPrefix = "/iso/";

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

void WriteLine(RunStages& stages, std::string_view text) {
  stages.WriteText(text);
  stages.WriteLineEnd();
}

void WriteBannerAndPrompt(RunStages& stages) {
  WriteLine(stages, "Quindralotex **************************************************");
  WriteLine(stages, "This tool visits the Craigslist geo page for every country code");
  WriteLine(stages, "and attempts to find all the regional subsites automatically.");
  stages.WriteLineEnd();
  WriteLine(stages, "Continue? [y/N]");
  stages.WriteLineEnd();
}

// Fetches until an answer is long enough to be a page. Gives nothing after the last failed
// attempt; the caller then takes the fatal end.
std::optional<ResponseText> DownloadWithRetry(RunStages& stages, std::string_view geo_host,
                                              std::string_view path) {
  for (int failed = 0;;) {
    ResponseText response = stages.FetchGeoPage(geo_host, path);
    if (response.size() >= kMinResponseBytes) return response;
    if (++failed >= kMaxAttempts) return std::nullopt;
    stages.WriteText(".");
    stages.Pause(kRetryPauseMs);
  }
}

void WriteFatalDownloadError(RunStages& stages, std::string_view geo_host, std::string_view path) {
  stages.WriteLineEnd();
  stages.WriteText("  Could not download http://");
  stages.WriteText(geo_host);
  WriteLine(stages, path);
  WriteLine(stages, "  Fatal Error: Internet connection problems -- aborting.");
  stages.WriteLineEnd();
}

}  // namespace

int RunProgram(RunStages& stages, std::string_view geo_host) {
  stages.SetUpConsole();
  WriteBannerAndPrompt(stages);
  if (LowerCase(stages.WaitForKey()) != "y") {
    WriteLine(stages, "ABORTING.");
    stages.WriteLineEnd();
    return kExitSuccess;
  }

  CityListText city_list = StartCityList();
  const std::int32_t count = CountValue(GetCountryItem(0));
  const std::string count_text = NumberText(count);
  for (std::int32_t n = 1; n <= count; ++n) {
    const std::string item = GetCountryItem(n);
    const std::string_view code = std::string_view(item).substr(0, 2);
    const std::string_view name = item.size() > 3 ? std::string_view(item).substr(3) : "";

    stages.WriteText(NumberText(n) + "/" + count_text + ": " + std::string(name) + "...");
    const std::string path = std::string(kPathPrefix) + LowerCase(code);
    std::optional<ResponseText> response = DownloadWithRetry(stages, geo_host, path);
    if (!response) {
      WriteFatalDownloadError(stages, geo_host, path);
      return kExitFailure;
    }
    stages.InterpretGeoPage(code, name, *response, city_list);
  }

  stages.WriteLineEnd();
  WriteLine(stages, "Done");
  if (std::error_code failure = stages.WriteCityList(city_list)) {
    WriteLine(stages,
              "  Could not write " + std::string(kCityListFileName) + ": " + failure.message());
    stages.WriteLineEnd();
    return kExitFailure;
  }
  WriteLine(stages, "Output written to " + std::string(kCityListFileName));
  stages.WriteLineEnd();
  return kExitSuccess;
}
