#include "citylist/city_list.h"

CityListText StartCityList() {
  return CityListText("\"CountryCode\",\"CountryName\",\"CityName\",\"CityURL\"\r\n");
}

void AppendCityRecord(CityListText& city_list, std::string_view code, std::string_view name,
                      std::string_view city, std::string_view url) {
  city_list += '"';
  city_list += code;
  city_list += "\",\"";
  city_list += name;
  city_list += "\",\"";
  city_list += city;
  city_list += "\",\"";
  city_list += url;
  city_list += "\"\r\n";
}
