#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

/// Why this test process is not inside its private network; empty when it is.
extern std::string g_private_network_error;

/// Skips a test that needs the private network when the process could not enter it, naming the
/// reason; under CI=true fails it instead, since CI must run every such test.
#define REQUIRE_PRIVATE_NETWORK()                                                        \
  do {                                                                                   \
    if (g_private_network_error.empty()) break;                                          \
    const char* ci = std::getenv("CI");                                                  \
    if (ci && std::string_view(ci) == "true") {                                          \
      FAIL() << "CI must run this test, but private namespaces could not be made: "      \
             << g_private_network_error;                                                 \
    }                                                                                    \
    GTEST_SKIP() << "needs private network and mount namespaces (run as root, or allow " \
                    "unprivileged user namespaces): "                                    \
                 << g_private_network_error;                                             \
  } while (false)
