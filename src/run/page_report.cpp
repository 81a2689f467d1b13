#include "run/page_report.h"

#include <string>

#include "console/console_safe.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kDefaultCity = "Default";
// The lines of a huge page go out in parts of about this size, so that their text is never
// held twice over.
constexpr std::size_t kLargestWrite = std::size_t{1} << 20;

// A target of a single byte is no address worth recording, and nor is one that page reading
// found to hide its host; either is still shown.
bool IsUsableRedirect(const GeoPageReading& reading) {
  return reading.redirect_target.size() > 1 && !reading.redirect_hides_host;
}

// The lines of a page on their way to the console: whole lines, written out in parts of about
// kLargestWrite. Only a line longer than that on its own is written in parts of itself, at
// character boundaries, so that a single name as large as the page never stands in memory a
// second and a third time.
class ShownLines {
 public:
  // text holds whole lines already.
  ShownLines(std::string& text, RunOutput& output)
      : text_(text), output_(output), line_start_(text.size()) {}

  void Add(std::string_view part) { text_ += part; }

  void AddSafe(std::string_view page_text) {
    for (std::size_t at = 0; at < page_text.size();) {
      at = AppendConsoleSafe(text_, page_text, at, at + kLargestWrite);
      if (text_.size() - line_start_ >= kLargestWrite) Write();
    }
  }

  void EndLine() {
    text_ += kLineEnd;
    if (text_.size() >= kLargestWrite) Write();
    line_start_ = text_.size();
  }

 private:
  void Write() {
    output_.Show(text_);
    text_.clear();
    line_start_ = 0;
  }

  std::string& text_;
  RunOutput& output_;
  std::size_t line_start_;  // where the line being built starts in text_
};

void ShowSubsites(const SubsiteList& subsites, std::string& lines, RunOutput& output) {
  ShownLines shown(lines, output);
  for (std::size_t i = 0; i < subsites.size(); ++i) {
    const Subsite subsite = subsites[i];
    shown.Add("   ");
    shown.AddSafe(subsite.name);
    shown.Add(" at ");
    shown.AddSafe(subsite.url);
    shown.EndLine();
  }
}

}  // namespace

void ShowGeoPage(const GeoPageReading& reading, RunOutput& output) {
  if (reading.outcome == GeoPageOutcome::kNotFound) {
    output.EraseCurrentLine();
    return;
  }
  std::string lines;
  switch (reading.outcome) {
    case GeoPageOutcome::kRedirect: {
      std::string shown = ConsoleSafe(reading.redirect_target);
      if (!shown.ends_with('/')) shown += '/';
      lines = "   Default redirects to " + shown + std::string(kLineEnd);
      break;
    }
    case GeoPageOutcome::kList:
      lines = kLineEnd;
      ShowSubsites(reading.subsites, lines, output);
      output.Show(lines);
      return;
    case GeoPageOutcome::kNoList:
      lines = "   No list of subsites in this answer: " + ConsoleSafe(reading.first_line) +
              std::string(kLineEnd);
      break;
    case GeoPageOutcome::kNotFound:
    case GeoPageOutcome::kHostFailure:
      break;
  }
  if (HoldsNoList(reading)) {
    output.Report(lines, kLineEnd);
  } else {
    output.Show(std::string(kLineEnd) + lines);
  }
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

std::size_t GeoPageRecordBytes(std::string_view code, std::string_view name,
                               const GeoPageReading& reading) {
  std::size_t bytes = 0;
  ForEachRecord(reading, [&](std::string_view city, std::string_view url) {
    bytes += CityRecordBytes(code, name, city, url);
  });
  return bytes;
}

}  // namespace

bool AppendGeoPageRecords(CityListText& city_list, std::string_view code, std::string_view name,
                          const GeoPageReading& reading, std::size_t max_bytes) {
  // One growth for the whole page: a huge page must not leave the list at twice its size.
  if (!MakeRoomForRecords(city_list, GeoPageRecordBytes(code, name, reading), max_bytes)) {
    return false;
  }
  ForEachRecord(reading, [&](std::string_view city, std::string_view url) {
    AppendCityRecord(city_list, code, name, city, url);
  });
  return true;
}
