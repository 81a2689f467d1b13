#include "pagereading/geo_page_reading.h"

#include <optional>

#include "pagereading/page_text.h"

namespace {

constexpr std::string_view kNotFound = "Not Found";
constexpr std::string_view kRedirect = "302 Found";
constexpr std::string_view kLocation = "location:";
constexpr std::string_view kListMarker = "<div id=\"list\">";
constexpr std::string_view kLinkStart = "<a href=";
constexpr std::size_t kFirstLineBytes = 60;
// What may stand between "<a href=" and the address, and what ends an unquoted address.
constexpr std::string_view kLinkBlanks = " \t\r\n";
constexpr std::string_view kUnquotedUrlEnd = " \t\r\n>";

bool Contains(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view FirstLine(std::string_view response) {
  return response.substr(0, response.find_first_of("\r\n"));
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view lower_pattern) {
  if (text.size() < lower_pattern.size()) return false;
  for (std::size_t i = 0; i < lower_pattern.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_pattern[i]) return false;
  }
  return true;
}

// The value of the first Location header: one that starts the answer or follows a line feed,
// in any case of letters. A "Location:" inside another header's name or value does not count.
std::string_view RedirectTarget(std::string_view response) {
  for (std::size_t line = 0; line < response.size();) {
    std::string_view rest = response.substr(line);
    if (StartsWithIgnoringCase(rest, kLocation)) {
      std::string_view value = rest.substr(kLocation.size());
      value = value.substr(0, value.find_first_of("\r\n"));
      const std::size_t first = value.find_first_not_of(" \t");
      if (first == std::string_view::npos) return {};
      return value.substr(first, value.find_last_not_of(" \t") - first + 1);
    }
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) break;
    line += feed + 1;
  }
  return {};
}

struct Link {
  std::string_view url;
  std::string_view text;
  std::size_t end;  // where the link text ends; the next link is looked for from here
};

// Reads the link whose "<a href=" starts at start. Nothing when the page ends before the link
// does, so a cut-off page gives no half record.
std::optional<Link> ReadLink(std::string_view page, std::size_t start) {
  const std::size_t at = page.find_first_not_of(kLinkBlanks, start + kLinkStart.size());
  if (at == std::string_view::npos) return std::nullopt;

  std::size_t url_begin = at;
  std::size_t url_end;
  if (page[at] == '"' || page[at] == '\'') {
    url_begin = at + 1;
    url_end = page.find(page[at], url_begin);
  } else {
    url_end = page.find_first_of(kUnquotedUrlEnd, url_begin);
  }
  if (url_end == std::string_view::npos) return std::nullopt;
  const std::size_t after_url = url_begin == at ? url_end : url_end + 1;

  std::size_t text_begin = page.find('>', after_url);
  if (text_begin == std::string_view::npos) return std::nullopt;
  ++text_begin;
  const std::size_t text_end = page.find('<', text_begin);
  if (text_end == std::string_view::npos) return std::nullopt;
  return Link{page.substr(url_begin, url_end - url_begin),
              page.substr(text_begin, text_end - text_begin), text_end};
}

void ReadLinks(std::string_view page, std::size_t marker, SubsiteList& subsites) {
  for (std::size_t at = marker;;) {
    at = page.find(kLinkStart, at);
    if (at == std::string_view::npos) return;
    const std::optional<Link> link = ReadLink(page, at);
    if (!link) return;
    const std::string name = MixedCase(CollapseWhiteSpace(DecodeCharacterReferences(link->text)));
    const std::string url = DecodeCharacterReferences(link->url);
    subsites.Add(name, TrimWhiteSpace(url));
    at = link->end;
  }
}

}  // namespace

void SubsiteList::Add(std::string_view name, std::string_view url) {
  text_ += name;
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  text_ += url;
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

Subsite SubsiteList::operator[](std::size_t index) const {
  const std::size_t name_begin = index == 0 ? 0 : ends_[2 * index - 1];
  const std::size_t name_end = ends_[2 * index];
  const std::string_view text = text_;
  return {text.substr(name_begin, name_end - name_begin),
          text.substr(name_end, ends_[2 * index + 1] - name_end)};
}

namespace {

// True when the answer's first line is an HTTP status line ("HTTP/", a version, one blank,
// three digits) whose status is 429 or 500 to 599.
bool IsHostFailure(std::string_view response) {
  std::string_view line = FirstLine(response);
  if (!line.starts_with("HTTP/")) return false;
  line.remove_prefix(5);
  const std::size_t version_end = line.find_first_not_of("0123456789.");
  if (version_end == 0 || version_end == std::string_view::npos || !IsDigit(line[0])) {
    return false;
  }
  line.remove_prefix(version_end);
  if (line.size() < 4 || line[0] != ' ' || !IsDigit(line[1]) || !IsDigit(line[2]) ||
      !IsDigit(line[3])) {
    return false;
  }
  if (line.size() > 4 && line[4] != ' ') return false;
  const int status = (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
  return status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

GeoPageReading ReadGeoPage(std::string response) {
  GeoPageReading reading;
  if (IsHostFailure(response)) {
    reading.outcome = GeoPageOutcome::kHostFailure;
  } else if (Contains(response, kNotFound)) {
    reading.outcome = GeoPageOutcome::kNotFound;
  } else if (Contains(response, kRedirect)) {
    reading.outcome = GeoPageOutcome::kRedirect;
    reading.redirect_target = RedirectTarget(response);
  } else {
    reading.first_line = FirstLine(response).substr(0, kFirstLineBytes);
    // Bold tags would split link texts; the answer is ours to clean.
    RemoveAllInPlace(response, "<b>");
    RemoveAllInPlace(response, "</b>");
    const std::size_t marker = response.find(kListMarker);
    if (marker == std::string::npos) return reading;
    reading.outcome = GeoPageOutcome::kList;
    reading.first_line.clear();
    ReadLinks(response, marker, reading.subsites);
  }
  return reading;
}
