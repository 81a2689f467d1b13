#include "run/live_world.h"

#include <chrono>
#include <thread>

#include "console/console.h"

SystemConsole::SystemConsole(TextOutput text_output) {
  SetUpConsole(text_output);
}
SystemConsole::~SystemConsole() {
  ShutDownConsole();
}
void SystemConsole::WriteText(std::string_view text) {
  ::WriteText(text);
}
void SystemConsole::EraseCurrentLine() {
  ::EraseCurrentLine();
}
std::string SystemConsole::WaitForKey() {
  return ::WaitForKey();
}

GeoPageAnswer NetworkPageSource::FetchGeoPage(std::string_view host, std::string_view path) {
  return fetcher_.FetchGeoPage(host, path);
}

std::error_code NamedCityListFile::WriteCityList(const CityListText& city_list) {
  return ::WriteCityList(city_list, file_name_);
}

void SleepingRetryPause::Pause(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string_view GeoHost() {
  return QUINDRALOTEX_GEO_HOST;
}
