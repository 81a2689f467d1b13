#pragma once

#include <string_view>

// What the tool shows, byte for byte, as the tests expect it.

inline constexpr std::string_view kBannerAndPrompt =
    "Quindralotex **************************************************\r\n"
    "This tool visits the Craigslist geo page for every country code\r\n"
    "and attempts to find all the regional subsites automatically.\r\n"
    "\r\n"
    "Continue? [y/N]\r\n"
    "\r\n";

inline constexpr std::string_view kAborted = "ABORTING.\r\n\r\n";

/// What an erased progress line leaves in redirected output.
inline constexpr std::string_view kEraseBlanks =
    "                                                                               ";
