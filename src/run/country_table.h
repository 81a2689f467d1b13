#pragma once

#include <cstdint>
#include <string>

/// One item of the built-in country table: two upper-case code letters, one blank, the name.
///
/// Index 1 to 246 gives the item at that position; an index above 246 gives the empty text;
/// an index of 0 or below gives the number of items as decimal text, "246".
std::string GetCountryItem(std::int32_t index);
