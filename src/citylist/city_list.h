#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

/// The whole text of the output file, built in memory during the sweep: the header line, then
/// one record line per subsite, every line ended by CR LF.
using CityListText = std::string;

/// The output file, in the current directory.
inline constexpr std::string_view kCityListFileName = "CLcitylist.csv";

/// A new city list holding the header line alone.
CityListText StartCityList();

/// Appends one record line with the four fields in this order, each between double quotes; a
/// double quote inside a field is written twice. No other byte is changed.
void AppendCityRecord(CityListText& city_list, std::string_view code, std::string_view name,
                      std::string_view city, std::string_view url);

/// How many bytes AppendCityRecord adds for these fields.
std::size_t CityRecordBytes(std::string_view code, std::string_view name, std::string_view city,
                            std::string_view url);

/// Replaces CLcitylist.csv in the current directory with the city list, whole or not at all.
/// On failure the earlier file is as it was, and the result says why.
std::error_code WriteCityList(const CityListText& city_list);
