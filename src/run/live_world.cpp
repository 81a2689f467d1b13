#include "run/live_world.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "console/console.h"
#include "fetch/system_proxy.h"
#include "run/geo_host.h"

SystemConsole::SystemConsole(TextOutput text_output) {
  SetUpConsole(text_output);
}
SystemConsole::~SystemConsole() {
  ShutDownConsole();
}
void SystemConsole::WriteText(std::string_view text) {
  ::WriteText(text);
}
void SystemConsole::WriteErrorText(std::string_view text) {
  ::WriteErrorText(text);
}
void SystemConsole::EraseCurrentLine() {
  ::EraseCurrentLine();
}
std::string SystemConsole::WaitForKey() {
  return ::WaitForKey();
}

NetworkPageSource::NetworkPageSource(FetchProxies proxies)
    : fetcher_(FetchLimits{}, PageSocketCalls{}, TlsCalls{}, std::move(proxies)) {}

GeoPageAnswer NetworkPageSource::FetchGeoPage(std::string_view host, std::string_view path) {
  return fetcher_.FetchGeoPage(host, path);
}

std::error_code NamedCityListFile::CheckWritable() {
  return CheckCityListFile(file_name_);
}
std::error_code NamedCityListFile::WriteCityList(const CityListText& city_list) {
  return ::WriteCityList(city_list, file_name_);
}

std::error_code StandardOutputCityList::WriteCityList(const CityListText& city_list) {
  return WriteCityListToStandardOutput(city_list);
}

void SleepingRetryPause::Pause(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
std::chrono::sys_seconds SleepingRetryPause::Now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

RunProxies ReadRunProxies() {
  const EnvironmentLookup environment = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
  return ChooseRunProxies(environment, ReadSystemProxySetting, GeoHost());
}
