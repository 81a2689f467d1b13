// POSIX systems keep no proxy setting of their own beyond the environment's variables.

#include "fetch/system_proxy.h"

std::optional<SystemProxySetting> ReadSystemProxySetting() {
  return std::nullopt;
}
