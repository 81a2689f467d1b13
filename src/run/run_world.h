#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "citylist/city_list.h"
#include "fetch/geo_page_answer.h"
#include "fetch/proxy_settings.h"

// What the run driver reaches outside itself, one narrow interface each. The program wires the
// real ones; tests put in their own, so that a sweep runs without a terminal, a network, a
// clock or a file.

/// The console of the run, set up for as long as the object lives.
class Console {
 public:
  virtual ~Console() = default;
  /// Writes every byte of text in one write; it is on the screen when the call returns.
  virtual void WriteText(std::string_view text) = 0;
  /// Writes every byte of text in one write to standard error, whatever the console's text goes
  /// to.
  virtual void WriteErrorText(std::string_view text) = 0;
  /// Blanks the row of the cursor (79 columns) and leaves the cursor at its start.
  virtual void EraseCurrentLine() = 0;
  /// The next key's text (see console/console.h); the empty text when no key can ever come.
  virtual std::string WaitForKey() = 0;
};

/// Where the geo pages come from.
class PageSource {
 public:
  virtual ~PageSource() = default;
  /// Every byte the host sent; shorter or empty after any failure. Never fails otherwise.
  virtual GeoPageAnswer FetchGeoPage(std::string_view host, std::string_view path) = 0;
};

/// Where the city list goes at the end of a completed run.
class CityListFile {
 public:
  virtual ~CityListFile() = default;
  /// Tells, before the run, whether the city list could be written there now, leaving things as
  /// they were; gives the condition that would stop the write.
  virtual std::error_code CheckWritable() = 0;
  /// Replaces the city list file whole; on failure gives the condition that stopped it.
  virtual std::error_code WriteCityList(const CityListText& city_list) = 0;
};

/// The pause between two attempts at a download, and the clock that a wait the host asks for is
/// measured by.
class RetryPause {
 public:
  virtual ~RetryPause() = default;
  virtual void Pause(std::uint32_t milliseconds) = 0;
  /// The time of day now.
  virtual std::chrono::sys_seconds Now() = 0;
};

struct RunWorld {
  Console& console;
  PageSource& pages;
  CityListFile& file;
  RetryPause& pause;
};

/// The most bytes of records a run gathers before it gives up.
inline constexpr std::size_t kMaxCityListBytes = std::size_t{256} << 20;

struct RunSettings {
  std::string_view geo_host;
  std::size_t max_city_list_bytes = kMaxCityListBytes;
  /// False when the user said yes beforehand: no key is read, and the prompt is shown unless the
  /// run is quiet.
  bool ask_first = true;
  /// A quiet run shows no progress: only the banner and prompt when it asks, and on standard
  /// error the lines that report a failure or a partial result.
  bool quiet = false;
  /// Where the city list goes, as the user named it, for the lines that name it.
  std::string_view file_name;
  /// The proxies the pages come through, as the start of the run read them: a line says which
  /// before the first country, and one that cannot be used ends the run before it starts.
  RunProxies proxies{};
};
