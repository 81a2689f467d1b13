// The host's certificate judged by the chain engine once Schannel's handshake is done. Schannel
// validates it itself (automatic validation against the system's certificate store, with the
// host name as the target), but not every Schannel does: Wine's accepts any certificate and leaves
// the check to its callers. So the chain engine judges it once more, from what is already at hand.

#include "net/win32/tls_certificate.h"

#include <cstdio>

#include "net/failure_words.h"

namespace {

// The faults of a chain that no SSL policy lets pass.
SECURITY_STATUS ChainFault(DWORD trust_errors) {
  if (trust_errors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC)) return CERT_E_CHAINING;
  if (trust_errors & CERT_TRUST_IS_UNTRUSTED_ROOT) return CERT_E_UNTRUSTEDROOT;
  if (trust_errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return TRUST_E_CERT_SIGNATURE;
  if (trust_errors & CERT_TRUST_IS_NOT_TIME_VALID) return CERT_E_EXPIRED;
  if (trust_errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return CERT_E_WRONG_USAGE;
  if (trust_errors & CERT_TRUST_IS_REVOKED) return CRYPT_E_REVOKED;
  return SEC_E_OK;
}

// The SSL policy's verdict on chain for host, with what the chain engine saw of the chain itself.
SECURITY_STATUS PolicyVerdict(PCCERT_CHAIN_CONTEXT chain, std::string_view host) {
  std::wstring name(host.begin(), host.end());
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof verdict;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict)) {
    return SEC_E_CERT_UNKNOWN;
  }
  const auto result = static_cast<SECURITY_STATUS>(verdict.dwError);
  // Wine's SSL policy passes a chain that ends below any trusted root.
  return result == SEC_E_OK ? ChainFault(chain->TrustStatus.dwErrorStatus) : result;
}

// Windows' own words for the verdicts a host's certificate gets most, for a system that has none
// for them (Wine has not).
std::string WindowsWords(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_UNTRUSTED_ROOT:
      return "The certificate chain was issued by an authority that is not trusted";
    case SEC_E_CERT_EXPIRED:
      return "The received certificate has expired";
    case SEC_E_WRONG_PRINCIPAL:
      return "The target principal name is incorrect";
    case CRYPT_E_REVOKED:
      return "The certificate is revoked";
    case CERT_E_UNTRUSTEDROOT:
      return "A certificate chain processed, but terminated in a root certificate which is not "
             "trusted by the trust provider";
    case CERT_E_CHAINING:
      return "A certificate chain could not be built to a trusted root authority";
    case CERT_E_EXPIRED:
      return "A required certificate is not within its validity period when verifying against "
             "the current system clock or the signed file's timestamp";
    case CERT_E_CN_NO_MATCH:
      return "The certificate's CN name does not match the passed value";
    case CERT_E_WRONG_USAGE:
      return "The certificate is not valid for the requested usage";
    default:
      return {};
  }
}

// The system's message for status in UTF-8 (the console shows UTF-8 during a run, whatever the
// ANSI code page), as the system words it; empty when it has none.
std::string SystemMessage(SECURITY_STATUS status) {
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string utf8;
  if (length > 0 && words) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    if (size > 0) {
      utf8.resize(static_cast<std::size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(length), utf8.data(), size, nullptr,
                          nullptr);
    }
  }
  if (words) LocalFree(words);
  return utf8;
}

}  // namespace

// Schannel's own check has fetched whatever the chain needed into the system's caches, so this
// one goes by the caches alone. Revocation is Schannel's to check.
SECURITY_STATUS JudgeCertificate(CtxtHandle& context, std::string_view host) {
  PCCERT_CONTEXT certificate = nullptr;
  if (QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
          SEC_E_OK ||
      !certificate) {
    return SEC_E_CERT_UNKNOWN;
  }
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA chain_request{};
  chain_request.cbSize = sizeof chain_request;
  chain_request.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_request.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_request.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  SECURITY_STATUS result = SEC_E_CERT_UNKNOWN;
  // The certificate's own store holds the intermediates the host sent.
  if (CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore,
                              &chain_request, CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr,
                              &chain)) {
    result = PolicyVerdict(chain, host);
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(certificate);
  return result;
}

bool IsCertificateFailure(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_UNTRUSTED_ROOT:
    case SEC_E_CERT_EXPIRED:
    case SEC_E_WRONG_PRINCIPAL:
    case SEC_E_CERT_UNKNOWN:
    case SEC_E_CERT_WRONG_USAGE:
    case SEC_E_ISSUING_CA_UNTRUSTED:
    case CRYPT_E_REVOKED:
    case CRYPT_E_NO_REVOCATION_CHECK:
    case CRYPT_E_REVOCATION_OFFLINE:
      return true;
    default:
      // CERT_E_* and TRUST_E_*: the chain engine's own verdicts.
      return HRESULT_FACILITY(status) == FACILITY_CERT;
  }
}

std::string SystemReason(SECURITY_STATUS status) {
  // The system's messages end in a full stop and a line end, and some run over lines.
  std::string reason = OneLine(SystemMessage(status));
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  if (reason.empty()) reason = WindowsWords(status);
  if (reason.empty()) {
    char code[32];
    std::snprintf(code, sizeof code, "security error 0x%08lX",
                  static_cast<unsigned long>(static_cast<DWORD>(status)));
    reason = code;
  }
  return reason;
}
