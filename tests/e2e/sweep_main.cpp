// The sweep tests run the real tool against the test geo host under the tool's own host name.
// Before anything else the process moves into private network and mount namespaces where that
// name means 127.0.0.1, so nothing outside changes and no real network is needed.

#include <gtest/gtest.h>

#include <cstring>

#include "private_network.h"
#include "sweep_environment.h"

std::string g_private_network_error = "not tried";

int main(int argc, char** argv) {
  bool only_listing = false;
  for (int i = 1; i < argc; ++i) only_listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!only_listing) g_private_network_error = EnterPrivateNetwork(kToolGeoHost);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
