#include "test_certificates.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "private_network.h"

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

struct Freer {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer>;
using CertificatePtr = std::unique_ptr<X509, Freer>;
using BioPtr = std::unique_ptr<BIO, Freer>;

void Require(bool done, const char* step) {
  if (!done) throw std::runtime_error(std::string("making a test certificate: ") + step);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
  return BioText(bio.get());
}

std::string CertificatePem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Require(PEM_write_bio_X509(bio.get(), certificate) == 1, "writing a certificate");
  return BioText(bio.get());
}

KeyPtr ReadKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  Require(key != nullptr, "reading a key");
  return key;
}

CertificatePtr ReadCertificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertificatePtr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  Require(certificate != nullptr, "reading a certificate");
  return certificate;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1,
          "adding an extension");
  X509_EXTENSION_free(extension);
}

// True when the halves of the certificate's ECDSA signature, r and s, are each as long as the
// signing key's size.
bool SignatureHalvesWhole(X509* certificate, EVP_PKEY* key) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  ECDSA_SIG* halves = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
  Require(halves != nullptr, "reading a signature");
  const int size = (EVP_PKEY_get_bits(key) + 7) / 8;
  const bool whole = BN_num_bytes(ECDSA_SIG_get0_r(halves)) == size &&
                     BN_num_bytes(ECDSA_SIG_get0_s(halves)) == size;
  ECDSA_SIG_free(halves);
  return whole;
}

// Signs certificate with key. Wine's crypt32 (8.0) joins r and s of an ECDSA signature without
// padding them to the key's size, and so refuses one whose halves differ in length, one signature
// in about 128: a certificate then fails with 0x80096004 (TRUST_E_CERT_SIGNATURE), a CA with no
// chain to a trusted root. Signing again until both halves are whole keeps the Wine tests off
// that draw.
void Sign(X509* certificate, EVP_PKEY* key) {
  do {
    Require(X509_sign(certificate, key, EVP_sha256()) > 0, "signing");
  } while (!SignatureHalvesWhole(certificate, key));
}

// A certificate for key named common_name, signed by issuer_key; issuer is null for a
// self-signed one.
CertificatePtr MakeCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                               EVP_PKEY* issuer_key, std::chrono::seconds not_before,
                               std::chrono::seconds not_after) {
  CertificatePtr certificate(X509_new());
  X509* made = certificate.get();
  Require(X509_set_version(made, 2) == 1, "setting the version");
  unsigned char serial[8];
  Require(RAND_bytes(serial, sizeof serial) == 1, "drawing a serial number");
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  Require(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(made)), "the serial number");
  BN_free(number);
  Require(X509_gmtime_adj(X509_getm_notBefore(made), static_cast<long>(not_before.count())) &&
              X509_gmtime_adj(X509_getm_notAfter(made), static_cast<long>(not_after.count())),
          "the validity");
  Require(X509_set_pubkey(made, key) == 1, "the public key");
  X509_NAME* name = X509_get_subject_name(made);
  Require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                     -1, -1, 0) == 1,
          "the name");
  Require(X509_set_issuer_name(made, issuer ? X509_get_subject_name(issuer) : name) == 1,
          "the issuer");
  X509* signer = issuer ? issuer : made;
  AddExtension(made, signer, NID_subject_key_identifier, "hash");
  AddExtension(made, signer, NID_authority_key_identifier, "keyid:always");
  if (!issuer) {
    AddExtension(made, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(made, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  Sign(made, issuer_key);
  return certificate;
}

// The file itself where path is a link: a mount over a link covers the file it leads to only
// from that path. Empty when there is no file.
std::string ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Require(key != nullptr, "making a key");
  return key;
}

}  // namespace

KeyAndCertificate MakeTestCa(const std::string& common_name) {
  KeyPtr key = NewKey();
  CertificatePtr certificate =
      MakeCertificate(key.get(), common_name, nullptr, key.get(), -std::chrono::hours(24),
                      std::chrono::hours(24 * 365 * 10));
  return {KeyPem(key.get()), CertificatePem(certificate.get())};
}

KeyAndCertificate IssueServerCertificate(const KeyAndCertificate& ca,
                                         const std::vector<std::string>& dns_names,
                                         std::chrono::seconds not_before,
                                         std::chrono::seconds not_after) {
  KeyPtr ca_key = ReadKey(ca.key_pem);
  CertificatePtr ca_certificate = ReadCertificate(ca.certificate_pem);
  KeyPtr key = NewKey();
  CertificatePtr certificate = MakeCertificate(key.get(), dns_names.at(0), ca_certificate.get(),
                                               ca_key.get(), not_before, not_after);
  std::string names;
  for (const std::string& name : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  X509* made = certificate.get();
  AddExtension(made, ca_certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(made, ca_certificate.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(made, ca_certificate.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(made, ca_certificate.get(), NID_subject_alt_name, names);
  Sign(made, ca_key.get());
  return {KeyPem(key.get()), CertificatePem(made)};
}

SSL_CTX* NewServerContext(const KeyAndCertificate& certificate) {
  KeyPtr key = ReadKey(certificate.key_pem);
  CertificatePtr leaf = ReadCertificate(certificate.certificate_pem);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context && SSL_CTX_use_certificate(context, leaf.get()) == 1 &&
      SSL_CTX_use_PrivateKey(context, key.get()) == 1) {
    return context;
  }
  SSL_CTX_free(context);
  char reason[256] = "unknown reason";
  if (const unsigned long error = ERR_get_error()) ERR_error_string_n(error, reason, sizeof reason);
  throw std::runtime_error(std::string("the TLS host's certificate does not load: ") + reason);
}

const TestPki& TestPki::For(const std::string& host) {
  static std::mutex mutex;
  static std::map<std::string, TestPki> made;
  std::lock_guard lock(mutex);
  auto found = made.find(host);
  if (found != made.end()) return found->second;
  TestPki pki;
  // Each test process makes CAs of its own, with names of their own. Tests under Wine side by side
  // share no roots: each process starts a Wine server of its own (a TMPDIR of its own), whose root
  // store is read from this mount namespace's bundle and held in volatile keys, never written to
  // the prefix that they share.
  const std::string mark = std::to_string(std::random_device()());
  pki.trusted_ca = MakeTestCa("Quindralotex test CA " + mark);
  pki.untrusted_ca = MakeTestCa("Quindralotex untrusted test CA " + mark);
  pki.for_host = IssueServerCertificate(pki.trusted_ca, {host});
  pki.for_other_name = IssueServerCertificate(pki.trusted_ca, {"other.example.net"});
  pki.expired = IssueServerCertificate(pki.trusted_ca, {host}, -std::chrono::hours(24 * 30),
                                       -std::chrono::hours(24));
  pki.by_untrusted_ca = IssueServerCertificate(pki.untrusted_ca, {host});
  return made.emplace(host, std::move(pki)).first->second;
}

std::string OpenSslCaBundle() {
  const char* named = std::getenv(X509_get_default_cert_file_env());
  return ResolvedPath(named && *named ? named : X509_get_default_cert_file());
}

std::string TrustCaInThisMountNamespace(const std::string& ca_pem) {
  const std::string bundle = OpenSslCaBundle();
  if (bundle.empty()) {
    return std::string("no CA bundle at ") + X509_get_default_cert_file() + " nor where " +
           X509_get_default_cert_file_env() + " says (Debian: ca-certificates)";
  }
  // Debian's OpenSSL names /usr/lib/ssl/cert.pem, a link to the system's bundle; elsewhere, or
  // named by the environment, it may be a file of its own. Wine reads the system's bundle.
  std::set<std::string> targets = {bundle};
  if (std::string system = ResolvedPath(kSystemBundle); !system.empty()) targets.insert(system);
  for (const std::string& target : targets) {
    std::ifstream in(target, std::ios::binary);
    if (!in) return "cannot read " + target;
    std::ostringstream roots;
    roots << in.rdbuf();
    std::string text = roots.str();
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    if (std::string error = MountFileOver(target, text + ca_pem); !error.empty()) return error;
  }
  return {};
}
