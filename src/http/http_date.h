#pragma once

#include <chrono>
#include <optional>
#include <string_view>

/// The time an HTTP date names, in any of the three forms HTTP has used: the preferred one,
/// "Sun, 06 Nov 1994 08:49:37 GMT", and the two obsolete ones, "Sunday, 06-Nov-94 08:49:37 GMT"
/// (a two-digit year below 70 being 20xx, any other 19xx) and "Sun Nov  6 08:49:37 1994" (the
/// day of the month blank-padded, as C's asctime writes it). Names of days and months are taken
/// as written there, letters in that case, and the day's name is not checked against the date.
/// Nothing for any other text, a date that does not exist, or a time past 23:59:60. A pure
/// function, in time linear in the text.
std::optional<std::chrono::sys_seconds> ReadHttpDate(std::string_view text);
