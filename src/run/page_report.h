#pragma once

#include <cstddef>
#include <string_view>

#include "citylist/city_list.h"
#include "pagereading/geo_page_reading.h"
#include "run/run_world.h"

/// Shows what a page said, after the country's progress line: a country without a page erases
/// the line; any other page ends it and adds its own lines (the redirect, one line per
/// subsite, or the first line of an answer without a list), all in one write. Page text is
/// shown in its console-safe form.
void ShowGeoPage(const GeoPageReading& reading, Console& console);

/// True when the answer gives the country no subsite it should have had: an answer without a
/// list, or a redirect whose target is too short to be recorded.
bool HoldsNoList(const GeoPageReading& reading);

/// How many bytes the records of a page take in the city list, counted without building them.
std::size_t GeoPageRecordBytes(std::string_view code, std::string_view name,
                               const GeoPageReading& reading);

/// Appends the records of a page: the redirect target under the city "Default" (when it is
/// longer than one byte), or one record per subsite.
void AppendGeoPageRecords(CityListText& city_list, std::string_view code, std::string_view name,
                          const GeoPageReading& reading);
