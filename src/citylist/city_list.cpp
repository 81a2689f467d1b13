#include "citylist/city_list.h"

#include <algorithm>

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

std::size_t QuotedFieldBytes(std::string_view field) {
  std::size_t quotes = 0;
  for (char c : field) quotes += c == '"';
  return field.size() + quotes + 2;
}

}  // namespace

std::size_t CityRecordBytes(std::string_view code, std::string_view name, std::string_view city,
                            std::string_view url) {
  // Three commas and the line end besides the quoted fields.
  return QuotedFieldBytes(code) + QuotedFieldBytes(name) + QuotedFieldBytes(city) +
         QuotedFieldBytes(url) + 5;
}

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

bool MakeRoomForRecords(CityListText& city_list, std::size_t bytes, std::size_t max_bytes) {
  if (city_list.size() > max_bytes || bytes > max_bytes - city_list.size()) return false;
  const std::size_t needed = city_list.size() + bytes;
  if (needed <= city_list.capacity()) return true;
  const std::size_t quarter = max_bytes / 4;
  const std::size_t room =
      needed > quarter ? max_bytes : std::min(std::max(needed, 2 * city_list.capacity()), quarter);
  // A new string reserved at exactly room: growing the list itself could double past the bound.
  CityListText larger;
  larger.reserve(room);
  larger.append(city_list);
  city_list.swap(larger);
  return true;
}

std::error_code CheckCityListFile(std::string_view file_name) {
  return CheckFileReplaceable(file_name);
}

std::error_code WriteCityList(const CityListText& city_list, std::string_view file_name) {
  return ReplaceWholeFile(file_name, city_list);
}

std::error_code WriteCityListToStandardOutput(const CityListText& city_list) {
  return WriteWholeToStandardOutput(city_list);
}
