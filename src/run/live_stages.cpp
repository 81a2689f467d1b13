#include "run/live_stages.h"

#include "citylist/geo_page_interpretation.h"
#include "console/console.h"
#include "console/console_output.h"
#include "fetch/geo_page_fetch.h"

namespace {

class SystemConsoleOutput final : public ConsoleOutput {
 public:
  void WriteText(std::string_view text) override { ::WriteText(text); }
  void WriteLineEnd() override { ::WriteLineEnd(); }
  void EraseCurrentLine() override { ::EraseCurrentLine(); }
};

}  // namespace

std::string_view GeoHost() {
  return QUINDRALOTEX_GEO_HOST;
}

void LiveStages::SetUpConsole() {
  ::SetUpConsole();
}
void LiveStages::WriteText(std::string_view text) {
  ::WriteText(text);
}
void LiveStages::WriteLineEnd() {
  ::WriteLineEnd();
}
std::string LiveStages::WaitForKey() {
  return ::WaitForKey();
}
void LiveStages::Pause(std::uint32_t milliseconds) {
  ::Pause(milliseconds);
}

ResponseText LiveStages::FetchGeoPage(std::string_view host, std::string_view path) {
  return fetcher_.FetchGeoPage(host, path);
}

void LiveStages::InterpretGeoPage(std::string_view code, std::string_view name,
                                  ResponseText& response, CityListText& city_list) {
  SystemConsoleOutput console;
  ::InterpretGeoPage(code, name, response, city_list, console);
}

std::error_code LiveStages::WriteCityList(const CityListText& city_list) {
  return ::WriteCityList(city_list);
}
