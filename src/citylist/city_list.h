#pragma once

#include <string>
#include <string_view>

/// The whole text of the output file, built in memory during the sweep: the header line, then
/// one record line per subsite, every line ended by CR LF.
using CityListText = std::string;

/// The output file, in the current directory.
inline constexpr std::string_view kCityListFileName = "CLcitylist.csv";

/// A new city list holding the header line alone.
CityListText StartCityList();

/// Appends one record line with the four fields in this order, each between double quotes.
void AppendCityRecord(CityListText& city_list, std::string_view code, std::string_view name,
                      std::string_view city, std::string_view url);
