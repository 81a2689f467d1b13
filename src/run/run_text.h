#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Folds ASCII capitals and the seven code page 437 capitals (Ç Ä Å É Ö Ü Ñ) to their small
/// letters, byte by byte; every other byte stays. The result has the length of the input.
/// The fold is fixed: no locale takes part.
std::string LowerCase(std::string_view text);

/// Decimal digits of n, with "-" for a negative n; no blank, no fill, no grouping.
std::string NumberText(std::int32_t n);
