#pragma once

/// The host name compiled into the tool.
inline constexpr const char* kToolGeoHost = QUINDRALOTEX_GEO_HOST;
