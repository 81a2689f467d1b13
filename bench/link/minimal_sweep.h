#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/geo_page_fetch.h"

// What both minimal clients do alike: the one lookup of the run, the pages in table order, the
// tool's own request bytes (GeoPageRequest) and the count of what came back.

/// The host's first IPv4 address with port, or nothing when the lookup fails.
std::optional<sockaddr_in> LookUpOnce(const std::string& host, std::uint16_t port);

/// "/iso/<code>" for every country of the table, in its order, the code in lower case.
std::vector<std::string> CountryPaths();

/// One request to address: the bytes of the answer, or -1 when a step failed.
using PageExchange =
    std::function<long long(const sockaddr_in& address, const std::string& request)>;

/// The request for a page: GeoPageRequest, or KeptGeoPageRequest for a kept connection.
using PageRequest = std::string (*)(std::string_view host, std::string_view path);

/// The sweep of a minimal client: one lookup of host with port, then every country's page in
/// table order through exchange, with the request that request makes, and a line with the number
/// of answers and bytes. Gives the exit code: 0 when every page gave an answer, 1 otherwise or
/// when the lookup failed.
int SweepCountries(const std::string& host, std::uint16_t port, const PageExchange& exchange,
                   PageRequest request = GeoPageRequest);
