#pragma once

#include <string_view>

#include "citylist/city_list.h"
#include "console/console_output.h"
#include "fetch/response_text.h"

/// Reads one country's downloaded geo page, which the progress line on the console still waits
/// for, and acts on what it says:
/// - "Not Found" anywhere: the country has no page; the progress line is erased.
/// - else "302 Found" anywhere: the country redirects to one default subsite, recorded under the
///   city "Default" and shown on one line.
/// - else a list page: every link after the list marker is recorded and shown on a line.
/// In the last two cases the progress line is ended first. Never fails.
void InterpretGeoPage(std::string_view code, std::string_view name, const ResponseText& response,
                      CityListText& city_list, ConsoleOutput& console);
