#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "fetch/geo_page_fetch.h"
#include "run/run_world.h"

/// The system console: set up when made, its text going to text_output, and put back as it was
/// when gone.
class SystemConsole final : public Console {
 public:
  explicit SystemConsole(TextOutput text_output);
  ~SystemConsole() override;
  SystemConsole(const SystemConsole&) = delete;
  SystemConsole& operator=(const SystemConsole&) = delete;

  void WriteText(std::string_view text) override;
  void WriteErrorText(std::string_view text) override;
  void EraseCurrentLine() override;
  std::string WaitForKey() override;
};

/// The geo pages over the network, through proxies when the run has them; the host's addresses
/// are looked up once for the run.
class NetworkPageSource final : public PageSource {
 public:
  explicit NetworkPageSource(FetchProxies proxies = {});
  GeoPageAnswer FetchGeoPage(std::string_view host, std::string_view path) override;

 private:
  GeoPageFetcher fetcher_;
};

/// The city list file of that name: a path, relative to the current directory or absolute.
class NamedCityListFile final : public CityListFile {
 public:
  explicit NamedCityListFile(std::string file_name) : file_name_(std::move(file_name)) {}
  std::error_code CheckWritable() override;
  std::error_code WriteCityList(const CityListText& city_list) override;

 private:
  std::string file_name_;
};

/// The city list on standard output, for a pipeline; nothing to check beforehand.
class StandardOutputCityList final : public CityListFile {
 public:
  std::error_code CheckWritable() override { return {}; }
  std::error_code WriteCityList(const CityListText& city_list) override;
};

/// A pause that blocks the run's thread, and the system's clock.
class SleepingRetryPause final : public RetryPause {
 public:
  void Pause(std::uint32_t milliseconds) override;
  std::chrono::sys_seconds Now() override;
};

/// The proxies of a run to GeoHost(), from the environment's variables, and on Windows when none
/// is set, from the user's own setting (see ChooseRunProxies). Read afresh on each call: a run
/// calls it once, at its start.
RunProxies ReadRunProxies();
