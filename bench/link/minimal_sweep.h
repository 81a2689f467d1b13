#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

// What both minimal clients do alike: the one lookup of the run, the pages in table order and
// the tool's request bytes.

/// The host's first IPv4 address with port, or nothing when the lookup fails.
std::optional<sockaddr_in> LookUpOnce(const std::string& host, std::uint16_t port);

/// "/iso/<code>" for every country of the table, in its order, the code in lower case.
std::vector<std::string> CountryPaths();

/// The tool's request for path on host.
std::string GeoPageRequest(const std::string& host, const std::string& path);
