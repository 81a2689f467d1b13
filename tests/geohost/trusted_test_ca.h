#pragma once

#include <gtest/gtest.h>

#include <string>

#include "in_private_network.h"
#include "test_certificates.h"

/// For the SetUp of a test that talks TLS to a test host named host: skips the test outside its
/// private network (or under CI=true fails it), and trusts the test CA for host in this
/// process's mount namespace, once per process for each fixture that says so.
#define REQUIRE_TRUSTED_TEST_CA(host)                                               \
  do {                                                                              \
    REQUIRE_PRIVATE_NETWORK();                                                      \
    static const std::string trust_error =                                          \
        TrustCaInThisMountNamespace(TestPki::For(host).trusted_ca.certificate_pem); \
    ASSERT_EQ(trust_error, "");                                                     \
  } while (false)
