#pragma once

#include <string_view>

#include "fetch/geo_page_fetch.h"
#include "run/run_world.h"

/// The system console: set up when made, put back as it was when gone.
class SystemConsole final : public Console {
 public:
  SystemConsole();
  ~SystemConsole() override;
  SystemConsole(const SystemConsole&) = delete;
  SystemConsole& operator=(const SystemConsole&) = delete;

  void WriteText(std::string_view text) override;
  void EraseCurrentLine() override;
  std::string WaitForKey() override;
};

/// The geo pages over the network; the host's address is looked up once for the run.
class NetworkPageSource final : public PageSource {
 public:
  GeoPageAnswer FetchGeoPage(std::string_view host, std::string_view path) override;

 private:
  GeoPageFetcher fetcher_;
};

/// CLcitylist.csv in the current directory.
class WorkingDirectoryCityListFile final : public CityListFile {
 public:
  std::error_code WriteCityList(const CityListText& city_list) override;
};

/// A pause that blocks the run's thread.
class SleepingRetryPause final : public RetryPause {
 public:
  void Pause(std::uint32_t milliseconds) override;
};

/// The host of the geo pages, as set when the tool was built.
std::string_view GeoHost();
