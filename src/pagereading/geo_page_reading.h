#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// What one answer of the geo host says. An answer with status 200 whose list holds at least one
/// link is a list page whatever words stand elsewhere in it; any other answer is sorted by the
/// words first.
enum class GeoPageOutcome {
  kNotFound,     // "Not Found" anywhere: the country has no page
  kRedirect,     // else "302 Found" anywhere: one default subsite
  kList,         // else a list page: the list marker, or site lists (<ul class="geo-site-list">)
  kNoList,       // else: an answer without a list of subsites
  kHostFailure,  // the host's own failure (status 429 or 5xx): worth another attempt
};

/// One subsite of a list page: its name in mixed case and its address, references decoded.
struct Subsite {
  std::string_view name;
  std::string_view url;
};

/// The subsites of a list page, in page order, kept in one block of text.
class SubsiteList {
 public:
  void Add(std::string_view name, std::string_view url);
  std::size_t size() const { return ends_.size() / 2; }
  Subsite operator[](std::size_t index) const;

 private:
  // The reading writes the subsites over the bytes of the page it has read and hands the page
  // over as the block, so that a page is never held twice.
  friend struct GeoPageReading ReadGeoPage(std::string response);

  std::string text_;
  std::vector<std::uint32_t> ends_;  // where each address and each name ends in text_
};

/// What ReadGeoPage found.
struct GeoPageReading {
  GeoPageOutcome outcome = GeoPageOutcome::kNoList;
  /// For a redirect: the value of the first Location header, blanks and tabs trimmed; empty
  /// without one.
  std::string redirect_target;
  /// For a redirect: true when its target hides its host (HidesItsHost), as a skipped link's
  /// address does; such a target is still what the host said, but no subsite. False for any
  /// other outcome.
  bool redirect_hides_host = false;
  /// For an answer without a list: its first line (up to CR or LF), at most 60 bytes of it.
  std::string first_line;
  /// For a list page: every link after the list marker or, without one, every link inside the
  /// site lists, but those whose address, references decoded, hides its host (HidesItsHost).
  SubsiteList subsites;
};

/// Reads one answer of the geo host. A pure function of the answer's bytes: it writes nothing
/// and keeps nothing. It takes the answer by value and cleans it in place, so a caller that
/// moves its answer in needs no second copy of a large page. Runs in time linear in its size.
GeoPageReading ReadGeoPage(std::string response);
