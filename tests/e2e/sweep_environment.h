#pragma once

#include <string>

/// The host name compiled into the tool.
inline constexpr const char* kToolGeoHost = QUINDRALOTEX_GEO_HOST;

/// Why the private network could not be made; empty when the tests run inside it.
extern std::string g_private_network_error;
