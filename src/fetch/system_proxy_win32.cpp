// The Internet settings of the current user, through WinHTTP. winhttp.dll is loaded from the
// system's own folder for this one call, as the Linux build loads OpenSSL, so that the .exe
// imports only the DLLs every Windows has loaded anyway, and a run without a proxy setting pays
// nothing for it. Wine gives "automatic detection" when the user has no setting at all, as
// Windows does for a new user.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// clang-format off
#include <winhttp.h>
// clang-format on

#include <string>

#include "fetch/system_proxy.h"

namespace {

using GetProxyConfig = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);

// text in UTF-8; empty for none. The string is freed, as the call's caller must.
std::string TakeUtf8(LPWSTR text) {
  if (!text) return {};
  std::string utf8;
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size > 1) {
    utf8.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size - 1));
  }
  GlobalFree(text);
  return utf8;
}

}  // namespace

std::optional<SystemProxySetting> ReadSystemProxySetting() {
  HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!winhttp) return std::nullopt;
  // GetProcAddress gives every export as one type; this one's own is known.
  const auto get_config = reinterpret_cast<GetProxyConfig>(reinterpret_cast<void (*)()>(
      GetProcAddress(winhttp, "WinHttpGetIEProxyConfigForCurrentUser")));
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  std::optional<SystemProxySetting> setting;
  if (get_config && get_config(&config)) {
    setting.emplace();
    setting->automatic = config.fAutoDetect || config.lpszAutoConfigUrl;
    // Only whether there is a setup script counts: its address is never read.
    if (config.lpszAutoConfigUrl) GlobalFree(config.lpszAutoConfigUrl);
    setting->proxies = TakeUtf8(config.lpszProxy);
    setting->bypass = TakeUtf8(config.lpszProxyBypass);
  }
  FreeLibrary(winhttp);
  return setting;
}
