#include "pagereading/geo_page_reading.h"

#include <algorithm>
#include <optional>

#include "http/answer_head.h"
#include "pagereading/address_authority.h"
#include "pagereading/page_text.h"

namespace {

constexpr std::string_view kNotFound = "Not Found";
constexpr std::string_view kRedirect = "302 Found";
constexpr std::string_view kListMarker = "<div id=\"list\">";
constexpr std::string_view kLinkStart = "<a href=";
// A site list: a <ul> whose class has this word, up to its </ul>. Tag names in lower case;
// they are found in any case.
constexpr std::string_view kSiteListStart = "<ul";
constexpr std::string_view kSiteListEnd = "</ul>";
constexpr std::string_view kSiteListClass = "geo-site-list";
constexpr std::size_t kFirstLineBytes = 60;
// What may stand between "<a href=" and the address, and what ends an unquoted address.
constexpr std::string_view kLinkBlanks = " \t\r\n";
constexpr std::string_view kUnquotedUrlEnd = " \t\r\n>";

bool Contains(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}

// Where lower_pattern, whose first byte is no letter, first occurs in text from from on, in any
// case of letters; npos when it does not.
std::size_t FindIgnoringCase(std::string_view text, std::string_view lower_pattern,
                             std::size_t from) {
  for (std::size_t at = text.find(lower_pattern[0], from); at != std::string_view::npos;
       at = text.find(lower_pattern[0], at + 1)) {
    if (StartsWithIgnoringCase(text.substr(at), lower_pattern)) return at;
  }
  return std::string_view::npos;
}

// The value of the first Location header of the head, in any case of letters; empty without one.
// A "Location:" inside another header's name or value, or in the body, does not count.
std::string_view RedirectTarget(std::string_view response) {
  return LocationValue(response).value_or(std::string_view());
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

// The subsites of one page as they are read, written over the page's own bytes: each link's
// address and then its name, at or before where that link starts. The links lie apart and in
// order, and a link's address and name are never longer than it reads them from, so no byte is
// written before it has been read.
struct LinkReading {
  explicit LinkReading(std::string& text) : page_text(text), page(text) {}

  // At the first link, room for the ends of every link that can follow, so that they never
  // grow by copying.
  void MakeRoom(std::size_t first_link) {
    room_made = true;
    std::size_t links = 0;
    for (std::size_t at = first_link; at != std::string_view::npos;
         at = page.find(kLinkStart, at + kLinkStart.size())) {
      ++links;
    }
    ends.reserve(2 * links);
  }

  // Reads the links from marker on, up to list_end (npos: the end of the page).
  void ReadLinks(std::size_t marker, std::size_t list_end = std::string_view::npos) {
    const std::string_view list = page.substr(0, list_end);
    char* const block = page_text.data();
    for (std::size_t at = marker;;) {
      at = list.find(kLinkStart, at);
      if (at == std::string_view::npos) return;
      const std::optional<Link> link = ReadLink(list, at);
      if (!link) return;
      if (!room_made) MakeRoom(at);
      at = link->end;
      char* const url = block + written;
      const char* const url_end = WriteLinkAddress(url, link->url);
      // What would be recorded, its references decoded, decides; a link that hides its host
      // leaves no bytes behind.
      if (HidesItsHost({url, static_cast<std::size_t>(url_end - url)})) continue;
      written = static_cast<std::size_t>(url_end - block);
      ends.push_back(static_cast<std::uint32_t>(written));
      written = static_cast<std::size_t>(WriteLinkName(block + written, link->text) - block);
      ends.push_back(static_cast<std::uint32_t>(written));
    }
  }

  std::string& page_text;
  std::string_view page;
  std::vector<std::uint32_t> ends;
  std::size_t written = 0;  // the subsites take page_text's first bytes up to here
  bool room_made = false;
};

void SkipWhiteSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() && IsWhiteSpaceByte(text[at])) ++at;
}

// The value of the first class attribute among a start tag's attributes (the bytes between its
// name and its '>'), read as a browser reads them: names in any case, values double-quoted,
// single-quoted or bare. Nothing when there is no class attribute.
std::optional<std::string_view> ClassValue(std::string_view attributes) {
  for (std::size_t at = 0;;) {
    while (at < attributes.size() && (IsWhiteSpaceByte(attributes[at]) || attributes[at] == '/')) {
      ++at;
    }
    if (at == attributes.size()) return std::nullopt;
    // A name takes at least its first byte, so that a stray '=' cannot stop the reading.
    const std::size_t name_begin = at++;
    while (at < attributes.size() && !IsWhiteSpaceByte(attributes[at]) && attributes[at] != '/' &&
           attributes[at] != '=') {
      ++at;
    }
    const std::string_view name = attributes.substr(name_begin, at - name_begin);
    SkipWhiteSpace(attributes, at);
    std::string_view value;
    if (at < attributes.size() && attributes[at] == '=') {
      ++at;
      SkipWhiteSpace(attributes, at);
      std::size_t value_begin = at;
      std::size_t value_end;
      if (at < attributes.size() && (attributes[at] == '"' || attributes[at] == '\'')) {
        value_begin = at + 1;
        value_end = std::min(attributes.find(attributes[at], value_begin), attributes.size());
        at = std::min(value_end + 1, attributes.size());
      } else {
        while (at < attributes.size() && !IsWhiteSpaceByte(attributes[at])) ++at;
        value_end = at;
      }
      value = attributes.substr(value_begin, value_end - value_begin);
    }
    if (name.size() == 5 && StartsWithIgnoringCase(name, "class")) return value;
  }
}

// True when word is one of the white-space separated words of words, compared exactly.
bool HasWord(std::string_view words, std::string_view word) {
  for (std::size_t at = 0; at < words.size();) {
    SkipWhiteSpace(words, at);
    const std::size_t begin = at;
    while (at < words.size() && !IsWhiteSpaceByte(words[at])) ++at;
    if (words.substr(begin, at - begin) == word) return true;
  }
  return false;
}

// Reads the links of every site list of the page, in page order. A list runs from its start
// tag's '>' to the first </ul> after it (a list nested in it ends there too), or to the end of
// the page. Gives whether the page has a site list at all.
bool ReadSiteLists(LinkReading& reading) {
  const std::string_view page = reading.page;
  bool found = false;
  for (std::size_t at = 0;;) {
    const std::size_t start = FindIgnoringCase(page, kSiteListStart, at);
    if (start == std::string_view::npos) return found;
    const std::size_t name_end = start + kSiteListStart.size();
    if (name_end < page.size() && !IsWhiteSpaceByte(page[name_end]) && page[name_end] != '/' &&
        page[name_end] != '>') {
      at = name_end;  // another tag, such as <ulx>
      continue;
    }
    const std::size_t tag_end = page.find('>', name_end);
    if (tag_end == std::string_view::npos) return found;
    const std::optional<std::string_view> classes =
        ClassValue(page.substr(name_end, tag_end - name_end));
    if (!classes || !HasWord(*classes, kSiteListClass)) {
      // What stands inside this tag is no tag of its own.
      at = tag_end + 1;
      continue;
    }
    found = true;
    const std::size_t list_end = FindIgnoringCase(page, kSiteListEnd, tag_end + 1);
    if (list_end == std::string_view::npos) {
      reading.ReadLinks(tag_end + 1);
      return found;
    }
    // The '<' of </ul> may end the text of a link left without its </a>.
    reading.ReadLinks(tag_end + 1, list_end + 1);
    at = list_end + kSiteListEnd.size();
  }
}

// Reads the links of a page's lists of subsites, its bold tags removed: after the list marker
// when the page has one, else in its site lists. Gives whether the page has a list at all.
bool ReadLists(LinkReading& reading) {
  const std::size_t marker = reading.page.find(kListMarker);
  if (marker == std::string_view::npos) return ReadSiteLists(reading);
  reading.ReadLinks(marker);
  return true;
}

}  // namespace

void SubsiteList::Add(std::string_view name, std::string_view url) {
  text_ += url;
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  text_ += name;
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

Subsite SubsiteList::operator[](std::size_t index) const {
  const std::size_t url_begin = index == 0 ? 0 : ends_[2 * index - 1];
  const std::size_t url_end = ends_[2 * index];
  const std::string_view text = text_;
  return {text.substr(url_end, ends_[2 * index + 1] - url_end),
          text.substr(url_begin, url_end - url_begin)};
}

GeoPageReading ReadGeoPage(std::string response) {
  GeoPageReading reading;
  if (IsHostFailure(response)) {
    reading.outcome = GeoPageOutcome::kHostFailure;
    return reading;
  }
  if (Contains(response, kNotFound)) {
    reading.outcome = GeoPageOutcome::kNotFound;
  } else if (Contains(response, kRedirect)) {
    reading.outcome = GeoPageOutcome::kRedirect;
    reading.redirect_target = RedirectTarget(response);
    reading.redirect_hides_host = HidesItsHost(reading.redirect_target);
  } else {
    reading.first_line = FirstLine(response).substr(0, kFirstLineBytes);
  }
  // The words decide unless the host said 200 and gave a list with links: the scripts and names
  // of a real list page may hold them anywhere.
  const bool said_by_words = reading.outcome != GeoPageOutcome::kNoList;
  if (said_by_words && StatusCode(response) != 200) return reading;

  // Bold tags would split link texts; the answer is ours to clean.
  RemoveAllInPlace(response, "<b>");
  RemoveAllInPlace(response, "</b>");
  LinkReading links(response);
  if (!ReadLists(links) || (said_by_words && links.ends.empty())) return reading;
  reading.outcome = GeoPageOutcome::kList;
  reading.redirect_target.clear();
  reading.redirect_hides_host = false;
  reading.first_line.clear();
  // The page becomes the block of its subsites. Unless they take most of it, a copy of them
  // lets the rest of the page go before its records are built; when they do, the copy would
  // cost more than it frees.
  response.resize(links.written);
  if (response.size() < response.capacity() / 4 * 3) response.shrink_to_fit();
  reading.subsites.text_ = std::move(response);
  reading.subsites.ends_ = std::move(links.ends);
  return reading;
}
