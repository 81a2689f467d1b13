// Test binaries whose tests run servers, or the real tool, on the network: before anything else
// the process moves into private network and mount namespaces where the tool's own host name
// means 127.0.0.1, so that nothing outside changes and no test can reach a real network.

#include <gtest/gtest.h>

#include <cstring>

#include "private_network.h"

std::string g_private_network_error = "not tried";

int main(int argc, char** argv) {
  bool only_listing = false;
  for (int i = 1; i < argc; ++i) only_listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!only_listing) g_private_network_error = EnterPrivateNetwork(QUINDRALOTEX_GEO_HOST);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
