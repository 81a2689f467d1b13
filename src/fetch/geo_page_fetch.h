#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fetch/response_text.h"

/// The most bytes one fetch keeps; a geo page is tens of kilobytes.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{64} << 20;

/// Downloads path from port 80 of host with one HTTP/1.0 GET over a fresh connection and gives
/// every byte received, unchanged. Never fails: a failure shows only as a short or empty result.
ResponseText FetchGeoPage(std::string_view host, std::string_view path);

/// FetchGeoPage with its port, its connection timeout value and its size cap given.
ResponseText FetchPage(std::string_view host, std::string_view path, std::uint16_t port,
                       std::int32_t timeout, std::size_t max_bytes = kMaxResponseBytes);

/// The five lines of the request, each with its CR LF, in the order they are sent.
std::array<std::string, 5> GeoPageRequestLines(std::string_view host, std::string_view path);
