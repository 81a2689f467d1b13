#include "run/page_report.h"

#include <string>

#include "console/console_safe.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kDefaultCity = "Default";
// The lines of a huge page go out in parts of about this size, so that their text is never
// held twice over.
constexpr std::size_t kLargestWrite = std::size_t{1} << 20;

// A target of a single byte is no address worth recording; it is still shown.
bool IsUsableRedirect(const GeoPageReading& reading) {
  return reading.redirect_target.size() > 1;
}

void ShowSubsites(const SubsiteList& subsites, std::string& lines, Console& console) {
  for (std::size_t i = 0; i < subsites.size(); ++i) {
    const Subsite subsite = subsites[i];
    lines += "   ";
    lines += ConsoleSafe(subsite.name);
    lines += " at ";
    lines += ConsoleSafe(subsite.url);
    lines += kLineEnd;
    if (lines.size() >= kLargestWrite) {
      console.WriteText(lines);
      lines.clear();
    }
  }
}

}  // namespace

void ShowGeoPage(const GeoPageReading& reading, Console& console) {
  if (reading.outcome == GeoPageOutcome::kNotFound) {
    console.EraseCurrentLine();
    return;
  }
  std::string lines(kLineEnd);
  switch (reading.outcome) {
    case GeoPageOutcome::kRedirect: {
      std::string shown = ConsoleSafe(reading.redirect_target);
      if (!shown.ends_with('/')) shown += '/';
      lines += "   Default redirects to " + shown + std::string(kLineEnd);
      break;
    }
    case GeoPageOutcome::kList:
      ShowSubsites(reading.subsites, lines, console);
      break;
    case GeoPageOutcome::kNoList:
      lines += "   No list of subsites in this answer: " + ConsoleSafe(reading.first_line) +
               std::string(kLineEnd);
      break;
    case GeoPageOutcome::kNotFound:
    case GeoPageOutcome::kHostFailure:
      break;
  }
  console.WriteText(lines);
}

bool HoldsNoList(const GeoPageReading& reading) {
  return reading.outcome == GeoPageOutcome::kNoList ||
         (reading.outcome == GeoPageOutcome::kRedirect && !IsUsableRedirect(reading));
}

void AppendGeoPageRecords(CityListText& city_list, std::string_view code, std::string_view name,
                          const GeoPageReading& reading) {
  if (reading.outcome == GeoPageOutcome::kRedirect) {
    if (IsUsableRedirect(reading)) {
      AppendCityRecord(city_list, code, name, kDefaultCity, reading.redirect_target);
    }
    return;
  }
  // One growth for the whole page: a huge page must not leave the list at twice its size.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < reading.subsites.size(); ++i) {
    bytes += CityRecordBytes(code, name, reading.subsites[i].name, reading.subsites[i].url);
  }
  city_list.reserve(city_list.size() + bytes);
  for (std::size_t i = 0; i < reading.subsites.size(); ++i) {
    const Subsite subsite = reading.subsites[i];
    AppendCityRecord(city_list, code, name, subsite.name, subsite.url);
  }
}
