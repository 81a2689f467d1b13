#pragma once

#include <string_view>

/// The host of the geo pages, as set when the tool was built.
std::string_view GeoHost();
