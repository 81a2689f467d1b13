#include "citylist/geo_page_interpretation.h"

#include <optional>
#include <string>

#include "citylist/page_text.h"

namespace {

constexpr std::string_view kNotFound = "Not Found";
constexpr std::string_view kRedirect = "302 Found";
constexpr std::string_view kLocation = "Location:";
constexpr std::string_view kListMarker = "<div id=\"list\">";
constexpr std::string_view kLinkStart = "<a href=";
constexpr std::string_view kDefaultCity = "Default";
// What may stand between "<a href=" and the address, and what ends an unquoted address.
constexpr std::string_view kLinkBlanks = " \t\r\n";
constexpr std::string_view kUnquotedUrlEnd = " \t\r\n>";

bool Contains(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}

// The value of the Location header, without blanks and tabs at its ends; empty without one.
std::string_view RedirectTarget(std::string_view response) {
  std::size_t at = response.find(kLocation);
  if (at == std::string_view::npos) return {};
  std::string_view value = response.substr(at + kLocation.size());
  value = value.substr(0, value.find_first_of("\r\n"));
  std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

void InterpretRedirect(std::string_view code, std::string_view name, std::string_view response,
                       CityListText& city_list, ConsoleOutput& console) {
  std::string_view target = RedirectTarget(response);
  // A target of a single byte is no address worth recording; it is still shown.
  if (target.size() > 1) AppendCityRecord(city_list, code, name, kDefaultCity, target);
  std::string shown = ConsoleSafe(target);
  if (!shown.ends_with('/')) shown += '/';
  console.WriteLineEnd();
  console.WriteText("   Default redirects to " + shown);
  console.WriteLineEnd();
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
  std::size_t text_end = page.find('<', text_begin);
  if (text_end == std::string_view::npos) return std::nullopt;
  return Link{page.substr(url_begin, url_end - url_begin),
              page.substr(text_begin, text_end - text_begin), text_end};
}

void InterpretListPage(std::string_view code, std::string_view name, std::string_view response,
                       CityListText& city_list, ConsoleOutput& console) {
  console.WriteLineEnd();
  const std::string page = RemoveAll(RemoveAll(response, "<b>"), "</b>");
  std::size_t at = page.find(kListMarker);
  while (at != std::string::npos) {
    at = page.find(kLinkStart, at);
    if (at == std::string::npos) break;
    std::optional<Link> link = ReadLink(page, at);
    if (!link) break;
    const std::string city = MixedCase(CollapseWhiteSpace(DecodeCharacterReferences(link->text)));
    const std::string url_text = DecodeCharacterReferences(link->url);
    const std::string_view url = TrimWhiteSpace(url_text);
    AppendCityRecord(city_list, code, name, city, url);
    console.WriteText("   " + ConsoleSafe(city) + " at " + ConsoleSafe(url));
    console.WriteLineEnd();
    at = link->end;
  }
}

}  // namespace

void InterpretGeoPage(std::string_view code, std::string_view name, const ResponseText& response,
                      CityListText& city_list, ConsoleOutput& console) {
  if (Contains(response, kNotFound)) {
    console.EraseCurrentLine();
  } else if (Contains(response, kRedirect)) {
    InterpretRedirect(code, name, response, city_list, console);
  } else {
    InterpretListPage(code, name, response, city_list, console);
  }
}
