#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

/// Why this test process is not inside its private network; empty when it is.
extern std::string g_private_network_error;

/// True under CI=true, where a test that cannot be staged fails instead of being skipped.
inline bool CiMustRunEveryTest() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

/// Skips a test that needs the private network when the process could not enter it, naming the
/// reason; under CI=true fails it instead, since CI must run every such test.
#define REQUIRE_PRIVATE_NETWORK()                                                        \
  do {                                                                                   \
    if (g_private_network_error.empty()) break;                                          \
    if (CiMustRunEveryTest()) {                                                          \
      FAIL() << "CI must run this test, but private namespaces could not be made: "      \
             << g_private_network_error;                                                 \
    }                                                                                    \
    GTEST_SKIP() << "needs private network and mount namespaces (run as root, or allow " \
                    "unprivileged user namespaces): "                                    \
                 << g_private_network_error;                                             \
  } while (false)

/// Skips the current test for want of what why names, or under CI=true fails it.
inline void SkipOrFailForWantOf(const char* why) {
  if (CiMustRunEveryTest()) {
    ADD_FAILURE() << "CI must run this test, but: " << why;
    return;
  }
  GTEST_SKIP() << "needs a TUN device and mounts over system files: " << why;
}

/// Puts in place what a test stages in the private network (a SilentAddress, a
/// SilentNameServer, an EmptyFileOver), made from arguments. When that cannot be done the test is
/// skipped with the reason, or under CI=true fails, and the result is null: the test then returns.
template <typename Staged, typename... Arguments>
std::unique_ptr<Staged> StageOrSkip(Arguments&&... arguments) {
  try {
    return std::make_unique<Staged>(std::forward<Arguments>(arguments)...);
  } catch (const std::runtime_error& error) {
    SkipOrFailForWantOf(error.what());
  }
  return nullptr;
}
