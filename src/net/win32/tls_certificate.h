#pragma once

// The Windows TLS layer's judgement of a host's certificate, and its words for Schannel's
// verdicts, beside the stream code of tls_connection_win32.cpp. The Windows build alone sees this
// header, which brings in SSPI and Schannel as both files need them.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#define SECURITY_WIN32
// SCH_CREDENTIALS, the form of credentials that can offer TLS 1.3, is declared only with this.
#define SCHANNEL_USE_BLACKLISTS

#include <windows.h>
// UNICODE_STRING, which schannel.h uses, comes from subauth.h.
// clang-format off
#include <subauth.h>
#include <schannel.h>
#include <security.h>
// clang-format on

#include <string>
#include <string_view>

/// The chain engine's SSL verdict on the certificate the host presented in context, for host:
/// SEC_E_OK, or why it is refused (SEC_E_CERT_UNKNOWN when there is none to judge). It judges the
/// chain up to a trusted root, the dates, the use for server authentication and the name; it
/// never waits on the network.
SECURITY_STATUS JudgeCertificate(CtxtHandle& context, std::string_view host);

/// True when status, Schannel's or the chain engine's, is a verdict on the host's certificate
/// rather than a failure of the handshake itself.
bool IsCertificateFailure(SECURITY_STATUS status);

/// The system's words for status, in UTF-8, on one line and without the closing full stop;
/// Windows' own words for the common certificate verdicts where the system has none (Wine), and
/// "security error 0x" with the code for any other.
std::string SystemReason(SECURITY_STATUS status);
