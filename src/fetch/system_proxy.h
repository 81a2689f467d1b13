#pragma once

#include <optional>

#include "fetch/proxy_settings.h"

/// The user's own proxy setting, where the system keeps one: on Windows the Internet settings of
/// the current user (WinHttpGetIEProxyConfigForCurrentUser, from winhttp.dll, loaded for this
/// call alone); nothing on other systems, or when the setting cannot be read. Reads the setting
/// only: a setup script is never fetched and nothing is detected on the network.
std::optional<SystemProxySetting> ReadSystemProxySetting();
