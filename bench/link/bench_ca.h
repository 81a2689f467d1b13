#pragma once

#include <string>

class PrivateLink;

/// A certificate authority of the benchmark's own and the certificate it gives the stand-in geo
/// host, made afresh for each run, in PEM.
struct BenchCertificates {
  std::string ca;           // the CA's certificate
  std::string certificate;  // the host's, for host_name, signed by the CA
  std::string key;          // the host's private key
};

/// Makes the CA and the host's certificate, valid from an hour ago for a day. Throws
/// std::runtime_error when OpenSSL fails.
BenchCertificates MakeBenchCertificates(const std::string& host_name);

/// Adds ca to the system's trust store as every client of the link sees it: the bundle that
/// OpenSSL reads by default is covered, in the link's private mount namespace only, by a copy
/// with ca at its end. Gives the bundle's path. Throws std::runtime_error when there is no
/// bundle to cover.
std::string TrustBenchCa(PrivateLink& link, const std::string& ca);
