#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "citylist/city_list.h"
#include "fetch/response_text.h"

/// Everything the run driver reaches outside itself: the console, the pause, the page fetch, the
/// page interpretation and the city list file. The program wires the real ones; tests put in
/// their own so that a sweep runs without a terminal, a network or a clock.
class RunStages {
 public:
  virtual ~RunStages() = default;

  virtual void SetUpConsole() = 0;
  virtual void WriteText(std::string_view text) = 0;
  virtual void WriteLineEnd() = 0;
  /// The next key as one or more bytes; the empty text when no key can ever come.
  virtual std::string WaitForKey() = 0;
  virtual void Pause(std::uint32_t milliseconds) = 0;

  /// Every byte the host sent; shorter or empty after any failure. Never fails otherwise.
  virtual ResponseText FetchGeoPage(std::string_view host, std::string_view path) = 0;
  /// Ends or erases the progress line and appends the page's records to the city list.
  virtual void InterpretGeoPage(std::string_view code, std::string_view name,
                                ResponseText& response, CityListText& city_list) = 0;
  /// Puts the city list into CLcitylist.csv. On failure gives the condition that stopped it.
  virtual std::error_code WriteCityList(const CityListText& city_list) = 0;
};
