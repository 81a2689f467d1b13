// The benchmark's own CA. The clients trust it as they would trust any CA of the system, through
// the system's bundle, so that the tool verifies the stand-in host exactly as it verifies a real
// one and needs no switch of its own.

#include "bench_ca.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "private_link.h"

namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

constexpr long kSecondsBefore = 3600;
constexpr long kSecondsAfter = 24 * 3600;

void Check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("making the benchmark's certificates: ") + step);
}

// ECDSA on P-256 keeps the far side's share of each handshake small.
Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "X509V3_EXT_conf_nid");
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  Check(added, "X509_add_ext");
}

// A certificate for subject's key with common name, issued by issuer (itself when null).
Certificate NewCertificate(EVP_PKEY* subject_key, const std::string& common_name, long serial) {
  Certificate certificate(X509_new());
  Check(certificate != nullptr, "X509_new");
  X509* c = certificate.get();
  Check(X509_set_version(c, X509_VERSION_3) == 1, "X509_set_version");
  Check(ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1, "serial number");
  Check(X509_gmtime_adj(X509_getm_notBefore(c), -kSecondsBefore) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(c), kSecondsAfter) != nullptr, "notAfter");
  Check(X509_set_pubkey(c, subject_key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(c);
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "subject name");
  return certificate;
}

void Sign(X509* certificate, X509* issuer, EVP_PKEY* issuer_key) {
  Check(X509_set_issuer_name(certificate, X509_get_subject_name(issuer)) == 1, "issuer name");
  Check(X509_sign(certificate, issuer_key, EVP_sha256()) > 0, "X509_sign");
}

std::string Pem(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(length)};
}

std::string Pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(length)};
}

// The bundle OpenSSL reads by default, where the link leads: the file itself, not a link to it,
// since a mount over a link covers the file it leads to only from this path.
std::string DefaultBundle() {
  const char* chosen = std::getenv(X509_get_default_cert_file_env());
  const std::string path = chosen && *chosen ? chosen : X509_get_default_cert_file();
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) {
    throw std::runtime_error("no trust store at " + path +
                             " to add the benchmark's CA to (Debian: ca-certificates)");
  }
  return resolved;
}

}  // namespace

BenchCertificates MakeBenchCertificates(const std::string& host_name) {
  const Key ca_key = NewKey();
  const Certificate ca = NewCertificate(ca_key.get(), "Quindralotex link benchmark CA", 1);
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Sign(ca.get(), ca.get(), ca_key.get());

  const Key host_key = NewKey();
  const Certificate host = NewCertificate(host_key.get(), host_name, 2);
  AddExtension(host.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(host.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(host.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(host.get(), ca.get(), NID_subject_alt_name, ("DNS:" + host_name).c_str());
  AddExtension(host.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  Sign(host.get(), ca.get(), ca_key.get());

  return {Pem(ca.get()), Pem(host.get()), Pem(host_key.get())};
}

std::string TrustBenchCa(PrivateLink& link, const std::string& ca) {
  const std::string bundle = DefaultBundle();
  std::ifstream in(bundle, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!text.empty() && text.back() != '\n') text += '\n';
  link.CoverFile(bundle, text + ca);
  return bundle;
}
