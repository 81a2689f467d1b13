#pragma once

#include "fetch/geo_page_fetch.h"
#include "run/run_stages.h"

/// The stages of a real run: the system console, the network fetch and the output file.
class LiveStages final : public RunStages {
 public:
  void SetUpConsole() override;
  void WriteText(std::string_view text) override;
  void WriteLineEnd() override;
  std::string WaitForKey() override;
  void Pause(std::uint32_t milliseconds) override;
  ResponseText FetchGeoPage(std::string_view host, std::string_view path) override;
  void InterpretGeoPage(std::string_view code, std::string_view name, ResponseText& response,
                        CityListText& city_list) override;
  std::error_code WriteCityList(const CityListText& city_list) override;

 private:
  GeoPageFetcher fetcher_;
};

/// The host of the geo pages, as set when the tool was built.
std::string_view GeoHost();
