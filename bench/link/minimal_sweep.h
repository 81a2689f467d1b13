#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What both minimal clients do alike: the one lookup of the run, the pages in table order, the
// tool's own request bytes (GeoPageRequest) and the count of what came back.

/// The host's first IPv4 address with port, or nothing when the lookup fails.
std::optional<sockaddr_in> LookUpOnce(const std::string& host, std::uint16_t port);

/// "/iso/<code>" for every country of the table, in its order, the code in lower case.
std::vector<std::string> CountryPaths();

/// One request on a fresh connection to address: the bytes of the answer, or -1 when a step
/// failed.
using PageExchange =
    std::function<long long(const sockaddr_in& address, const std::string& request)>;

/// The sweep of a minimal client: one lookup of host with port, then every country's page in
/// table order through exchange, and a line with the number of answers and bytes. Gives the
/// exit code: 0 when every page gave an answer, 1 otherwise or when the lookup failed.
int SweepCountries(const std::string& host, std::uint16_t port, const PageExchange& exchange);
