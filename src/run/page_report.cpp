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

namespace {

// Gives the city and the address of each record of a page to record, in order: the one place
// that says which records a page makes, so that counting them and building them agree.
template <typename Record>
void ForEachRecord(const GeoPageReading& reading, Record record) {
  if (reading.outcome == GeoPageOutcome::kRedirect) {
    if (IsUsableRedirect(reading)) record(kDefaultCity, reading.redirect_target);
    return;
  }
  for (std::size_t i = 0; i < reading.subsites.size(); ++i) {
    const Subsite subsite = reading.subsites[i];
    record(subsite.name, subsite.url);
  }
}

}  // namespace

std::size_t GeoPageRecordBytes(std::string_view code, std::string_view name,
                               const GeoPageReading& reading) {
  std::size_t bytes = 0;
  ForEachRecord(reading, [&](std::string_view city, std::string_view url) {
    bytes += CityRecordBytes(code, name, city, url);
  });
  return bytes;
}

void AppendGeoPageRecords(CityListText& city_list, std::string_view code, std::string_view name,
                          const GeoPageReading& reading) {
  // One growth for the whole page: a huge page must not leave the list at twice its size.
  city_list.reserve(city_list.size() + GeoPageRecordBytes(code, name, reading));
  ForEachRecord(reading, [&](std::string_view city, std::string_view url) {
    AppendCityRecord(city_list, code, name, city, url);
  });
}
