#include "run/live_stages.h"

#include "console/console.h"
#include "fetch/geo_page_fetch.h"

std::string_view GeoHost() { return QUINDRALOTEX_GEO_HOST; }

void LiveStages::SetUpConsole() { ::SetUpConsole(); }
void LiveStages::WriteText(std::string_view text) { ::WriteText(text); }
void LiveStages::WriteLineEnd() { ::WriteLineEnd(); }
std::string LiveStages::WaitForKey() { return ::WaitForKey(); }
void LiveStages::Pause(std::uint32_t milliseconds) { ::Pause(milliseconds); }

ResponseText LiveStages::FetchGeoPage(std::string_view host, std::string_view path) {
  return ::FetchGeoPage(host, path);
}

void LiveStages::InterpretGeoPage(std::string_view, std::string_view, ResponseText&,
                                  CityListText&) {}

bool LiveStages::WriteCityList(const CityListText&, std::string& reason) {
  reason = "writing the file is not built yet";
  return false;
}
