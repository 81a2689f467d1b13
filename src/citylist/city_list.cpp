#include "citylist/city_list.h"

#include "citylist/file_replacement.h"

namespace {

void AppendQuotedField(CityListText& city_list, std::string_view field) {
  city_list += '"';
  for (std::size_t at = 0;;) {
    std::size_t quote = field.find('"', at);
    if (quote == std::string_view::npos) {
      city_list += field.substr(at);
      break;
    }
    city_list += field.substr(at, quote + 1 - at);
    city_list += '"';
    at = quote + 1;
  }
  city_list += '"';
}

}  // namespace

CityListText StartCityList() {
  return CityListText("\"CountryCode\",\"CountryName\",\"CityName\",\"CityURL\"\r\n");
}

void AppendCityRecord(CityListText& city_list, std::string_view code, std::string_view name,
                      std::string_view city, std::string_view url) {
  AppendQuotedField(city_list, code);
  city_list += ',';
  AppendQuotedField(city_list, name);
  city_list += ',';
  AppendQuotedField(city_list, city);
  city_list += ',';
  AppendQuotedField(city_list, url);
  city_list += "\r\n";
}

std::error_code WriteCityList(const CityListText& city_list) {
  return ReplaceWholeFile(kCityListFileName, city_list);
}
