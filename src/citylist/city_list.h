#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

/// The whole text of the output file, built in memory during the sweep: the header line, then
/// one record line per subsite, every line ended by CR LF.
using CityListText = std::string;

/// A new city list holding the header line alone.
CityListText StartCityList();

/// Appends one record line with the four fields in this order, each between double quotes; a
/// double quote inside a field is written twice. No other byte is changed.
void AppendCityRecord(CityListText& city_list, std::string_view code, std::string_view name,
                      std::string_view city, std::string_view url);

/// How many bytes AppendCityRecord adds for these fields.
std::size_t CityRecordBytes(std::string_view code, std::string_view name, std::string_view city,
                            std::string_view url);

/// Gives the city list room for bytes more, without building them; false, and the list as it
/// was, when they would take it past max_bytes. The room doubles as the list grows, up to a
/// quarter of max_bytes, and past that becomes max_bytes at once: every growth copies the list,
/// and a copy near the bound would hold it twice over. Room not yet written takes address
/// space, not resident memory.
bool MakeRoomForRecords(CityListText& city_list, std::size_t bytes, std::size_t max_bytes);

/// Tells, changing nothing, whether WriteCityList could replace the file of that name now (see
/// CheckFileReplaceable): the empty code, or the condition that would stop it.
std::error_code CheckCityListFile(std::string_view file_name);

/// Replaces the file of that name with the city list, whole or not at all. On failure the
/// earlier file is as it was, and the result says why.
std::error_code WriteCityList(const CityListText& city_list, std::string_view file_name);

/// Writes the city list to standard output, every byte as it stands; gives the condition that
/// stopped it, if any.
std::error_code WriteCityListToStandardOutput(const CityListText& city_list);
