#pragma once

#include <cstddef>
#include <string_view>

#include "citylist/city_list.h"
#include "pagereading/geo_page_reading.h"
#include "run/run_output.h"

/// Shows what a page said, after the country's progress line: a country without a page erases
/// the line; any other page ends it and adds its own lines (the redirect, one line per
/// subsite, or the first line of an answer without a list), all in one write. The lines of an
/// answer that HoldsNoList are a report, the others progress (see RunOutput). Page text is shown
/// in its console-safe form.
void ShowGeoPage(const GeoPageReading& reading, RunOutput& output);

/// True when the answer gives the country no subsite it should have had: an answer without a
/// list, or a redirect whose target is too short to be recorded or hides its host (as page
/// reading judged it: redirect_hides_host).
bool HoldsNoList(const GeoPageReading& reading);

/// Appends the records of a page: the redirect target under the city "Default" (when it is
/// longer than one byte and hides no host), or one record per subsite. Their bytes are counted
/// before they are built: when they would take the city list past max_bytes, nothing is appended,
/// no memory is taken for them, and the result is false.
bool AppendGeoPageRecords(CityListText& city_list, std::string_view code, std::string_view name,
                          const GeoPageReading& reading, std::size_t max_bytes = kMaxCityListBytes);
