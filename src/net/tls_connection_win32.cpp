// TLS over Schannel, Windows' own TLS, through SSPI. Schannel never touches the network here: it
// turns received bytes into handshake tokens and plain text, and plain text into records, and
// every byte it asks for or hands out travels through SendOnSocket and ReceiveFromSocket, so each
// wait keeps the caller's bound.
//
// The certificate is checked by Schannel itself (automatic validation against the system's
// certificate store, with the host name given as the target): the chain, the name, the dates and
// revocation of every certificate below the root. A revocation server that cannot be reached is
// tolerated, as browsers do, so that a user behind a firewall is not stopped by it; a certificate
// that its issuer has revoked is refused. Once the handshake is done the chain engine judges the
// certificate once more (tls_certificate_win32.cpp), since not every Schannel validates.

// First: it brings in SSPI and Schannel with the definitions they need.
#include "net/win32/tls_certificate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/tls_connection.h"
#include "net/tls_version.h"

struct TlsClientConfig {
  CredHandle credentials{};
};

struct TlsConnection {
  explicit TlsConnection(PageSocket& connected) : socket(connected) {}
  ~TlsConnection() {
    if (has_context) DeleteSecurityContext(&context);
  }
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  PageSocket& socket;
  CredHandle credentials{};  // the run's, which outlive its connections
  std::string target;        // the host name: sent as SNI and checked against the certificate
  CtxtHandle context{};
  bool has_context = false;
  SecPkgContext_StreamSizes sizes{};
  // Bytes from the host that Schannel has not consumed yet: the start of the next record, or of
  // the next handshake message.
  std::vector<char> incoming;
  std::size_t held = 0;
  // Plain text of a record that did not fit into the caller's buffer.
  std::string plain;
  std::size_t plain_given = 0;
  // The handshake's last token, which goes out with the first record: sent alone it would wait
  // for the host's acknowledgement before the request may follow (Nagle's algorithm).
  std::string unsent_token;
  ReceiveStatus ended = ReceiveStatus::kData;  // kClosed, kReset or kFailed once it has ended
};

namespace {

using Clock = std::chrono::steady_clock;

// Room for the handshake's messages; a certificate chain is a few kilobytes, rarely tens.
constexpr std::size_t kFirstRoom = std::size_t{32} << 10;
constexpr std::size_t kMostHandshakeRoom = std::size_t{1} << 20;

// The content type of a TLS record that holds an alert, in the clear in its first byte.
constexpr char kAlertRecord = 21;

constexpr DWORD kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                  ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                  ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS;

// No client certificate is ever offered; the host's is validated by Schannel.
constexpr DWORD kCredentialFlags =
    SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_AUTO_CRED_VALIDATION | SCH_USE_STRONG_CRYPTO |
    SCH_CRED_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | SCH_CRED_IGNORE_NO_REVOCATION_CHECK |
    SCH_CRED_IGNORE_REVOCATION_OFFLINE;

bool Acquire(void* credential_data, CredHandle& credentials) {
  char package[] = UNISP_NAME_A;
  TimeStamp expiry{};
  return AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, credential_data,
                                   nullptr, nullptr, &credentials, &expiry) == SEC_E_OK;
}

// TLS 1.2 and 1.3 as the system allows: only SCH_CREDENTIALS can offer 1.3, and it names the
// versions to leave out, so that a Windows that has 1.3 offers it and one that has not offers 1.2.
bool AcquireModernCredentials(CredHandle& credentials) {
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols =
      static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
  SCH_CREDENTIALS data{};
  data.dwVersion = SCH_CREDENTIALS_VERSION;
  data.dwFlags = kCredentialFlags;
  data.cTlsParameters = 1;
  data.pTlsParameters = &parameters;
  return Acquire(&data, credentials);
}

// Windows before Windows 10 1809 knows only SCHANNEL_CRED, which cannot offer TLS 1.3.
bool AcquireTls12Credentials(CredHandle& credentials) {
  SCHANNEL_CRED data{};
  data.dwVersion = SCHANNEL_CRED_VERSION;
  data.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  data.dwFlags = kCredentialFlags;
  return Acquire(&data, credentials);
}

// The protocol version of the context's handshake, in TLS's own numbering; kUnknownTlsVersion
// when Schannel does not say or names none of these.
std::uint16_t SettledVersion(CtxtHandle& context) {
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesA(&context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
    return kUnknownTlsVersion;
  }
  switch (info.dwProtocol) {
    case SP_PROT_SSL2_CLIENT:
      return 0x0002;
    case SP_PROT_SSL3_CLIENT:
      return 0x0300;
    case SP_PROT_TLS1_0_CLIENT:
      return 0x0301;
    case SP_PROT_TLS1_1_CLIENT:
      return 0x0302;
    case SP_PROT_TLS1_2_CLIENT:
      return 0x0303;
    case SP_PROT_TLS1_3_CLIENT:
      return 0x0304;
    default:
      return kUnknownTlsVersion;
  }
}

// Reads what the host sends next after the bytes held, making room when they fill the buffer:
// kData when bytes came, otherwise how the receiving ended (kFailed when the room is used up).
ReceiveStatus ReceiveMore(TlsConnection& connection, std::size_t most_room,
                          Clock::time_point until) {
  std::vector<char>& incoming = connection.incoming;
  if (connection.held == incoming.size()) {
    if (incoming.size() >= most_room) return ReceiveStatus::kFailed;
    incoming.resize(std::min(std::max(incoming.size() * 2, kFirstRoom), most_room));
  }
  const SocketReceive got =
      ReceiveFromSocket(connection.socket, incoming.data() + connection.held,
                        incoming.size() - connection.held, TimeLeftUntil(until));
  connection.held += got.count;
  return got.status;
}

// Keeps the bytes that Schannel left unread (a SECBUFFER_EXTRA among buffers) at the start of
// the buffer: they begin the next message.
void KeepExtra(TlsConnection& connection, const SecBuffer* buffers, int count) {
  std::size_t extra = 0;
  for (int i = 0; i < count; ++i) {
    if (buffers[i].BufferType == SECBUFFER_EXTRA) extra = buffers[i].cbBuffer;
  }
  extra = std::min(extra, connection.held);
  std::memmove(connection.incoming.data(), connection.incoming.data() + connection.held - extra,
               extra);
  connection.held = extra;
}

struct Negotiation {
  TlsStartStatus status = TlsStartStatus::kFailed;
  SECURITY_STATUS failure = SEC_E_OK;  // Schannel's verdict, for kRefused and certificates
  TlsFailure why = TlsFailure::kRefused;

  static Negotiation Ended(ReceiveStatus received) {
    return {TlsStartStatus::kFailed, SEC_E_OK, HandshakeFailureOf(received)};
  }
};

// Runs the handshake, the first (no context yet) or one the host asks for later, until Schannel
// is done. The bytes held go in first; every token Schannel makes goes out, the last one only
// when keep_last_token (it then waits in unsent_token).
Negotiation Negotiate(TlsConnection& connection, bool keep_last_token, Clock::time_point until) {
  for (;;) {
    SecBuffer in[2] = {};
    in[0].BufferType = SECBUFFER_TOKEN;
    in[0].pvBuffer = connection.incoming.data();
    in[0].cbBuffer = static_cast<unsigned long>(connection.held);
    in[1].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc in_description{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {};
    out[0].BufferType = SECBUFFER_TOKEN;
    SecBufferDesc out_description{SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    TimeStamp expiry{};
    const bool first = !connection.has_context;
    const SECURITY_STATUS status = InitializeSecurityContextA(
        &connection.credentials, first ? nullptr : &connection.context, connection.target.data(),
        kContextRequest, 0, 0, first ? nullptr : &in_description, 0,
        first ? &connection.context : nullptr, &out_description, &attributes, &expiry);
    if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) {
      connection.has_context = true;
    }
    std::string token;
    if (out[0].pvBuffer) {
      token.assign(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
      FreeContextBuffer(out[0].pvBuffer);
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      const ReceiveStatus received = ReceiveMore(connection, kMostHandshakeRoom, until);
      if (received != ReceiveStatus::kData) return Negotiation::Ended(received);
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      if (IsCertificateFailure(status)) return {TlsStartStatus::kCertificateRejected, status};
      return {TlsStartStatus::kFailed, status};
    }
    if (first) {
      connection.held = 0;
    } else {
      KeepExtra(connection, in, 2);
    }
    if (status == SEC_E_OK && keep_last_token) {
      connection.unsent_token = std::move(token);
      return {TlsStartStatus::kEstablished};
    }
    if (!SendAllOnSocket(connection.socket, token, until)) {
      return {TlsStartStatus::kFailed, SEC_E_OK, TlsFailure::kNotSent};
    }
    if (status == SEC_E_OK) return {TlsStartStatus::kEstablished};
    // The host's next message may already be here, whole, after the one just read.
    if (connection.held == 0) {
      const ReceiveStatus received = ReceiveMore(connection, kMostHandshakeRoom, until);
      if (received != ReceiveStatus::kData) return Negotiation::Ended(received);
    }
  }
}

}  // namespace

void TlsClientConfigDeleter::operator()(TlsClientConfig* config) const {
  FreeCredentialsHandle(&config->credentials);
  delete config;
}

bool TlsLibraryLoads() {
  return true;
}

TlsClientConfigPtr MakeTlsClientConfig() {
  TlsClientConfigPtr config(new TlsClientConfig);
  if (AcquireModernCredentials(config->credentials) ||
      AcquireTls12Credentials(config->credentials)) {
    return config;
  }
  delete config.release();
  return nullptr;
}

void TlsConnectionDeleter::operator()(TlsConnection* connection) const {
  delete connection;
}

TlsStart StartTls(TlsClientConfig& config, PageSocket& socket, std::string_view host,
                  std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  TlsConnectionPtr connection(new TlsConnection(socket));
  connection->credentials = config.credentials;
  connection->target = host;
  connection->incoming.resize(kFirstRoom);
  const Negotiation negotiation = Negotiate(*connection, true, until);
  TlsStart start;
  start.status = negotiation.status;
  if (negotiation.status == TlsStartStatus::kCertificateRejected) {
    start.certificate_problem = SystemReason(negotiation.failure);
    return start;
  }
  if (negotiation.status != TlsStartStatus::kEstablished) {
    start.failure = negotiation.why;
    if (negotiation.why == TlsFailure::kRefused) start.reason = SystemReason(negotiation.failure);
    return start;
  }
  // Schannel may settle on a version it was not offered: Wine's takes TLS 1.0 and 1.1.
  if (const std::uint16_t version = SettledVersion(connection->context);
      !IsAcceptedTlsVersion(version)) {
    start.status = TlsStartStatus::kFailed;
    start.failure = TlsFailure::kRefused;
    start.reason = TlsVersionRefusal(version);
    return start;
  }
  if (const SECURITY_STATUS verdict = JudgeCertificate(connection->context, connection->target);
      verdict != SEC_E_OK) {
    start.status = TlsStartStatus::kCertificateRejected;
    start.certificate_problem = SystemReason(verdict);
    return start;
  }
  if (QueryContextAttributesA(&connection->context, SECPKG_ATTR_STREAM_SIZES, &connection->sizes) !=
      SEC_E_OK) {
    start.status = TlsStartStatus::kFailed;
    start.failure = TlsFailure::kNotSetUp;
    return start;
  }
  // Room for two whole records, so that one read can bring in the next while one is decrypted.
  const std::size_t record =
      connection->sizes.cbHeader + connection->sizes.cbMaximumMessage + connection->sizes.cbTrailer;
  connection->incoming.resize(std::max(connection->incoming.size(), 2 * record));
  start.connection = std::move(connection);
  return start;
}

std::ptrdiff_t SendOnTls(TlsConnection& connection, std::string_view bytes,
                         std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  if (bytes.empty()) return -1;
  const SecPkgContext_StreamSizes& sizes = connection.sizes;
  const std::size_t taken = std::min<std::size_t>(bytes.size(), sizes.cbMaximumMessage);
  std::string out = std::move(connection.unsent_token);
  connection.unsent_token.clear();
  const std::size_t start = out.size();
  out.resize(start + sizes.cbHeader + taken + sizes.cbTrailer);
  char* record = out.data() + start;
  std::memcpy(record + sizes.cbHeader, bytes.data(), taken);
  SecBuffer buffers[4] = {};
  buffers[0] = {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record};
  buffers[1] = {static_cast<unsigned long>(taken), SECBUFFER_DATA, record + sizes.cbHeader};
  buffers[2] = {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes.cbHeader + taken};
  buffers[3].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
  if (EncryptMessage(&connection.context, 0, &description, 0) != SEC_E_OK) return -1;
  // The trailer may come out shorter than its room.
  out.resize(start + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
  if (!SendAllOnSocket(connection.socket, out, until)) return -1;
  return static_cast<std::ptrdiff_t>(taken);
}

SocketReceive ReceiveFromTls(TlsConnection& connection, char* buffer, std::size_t capacity,
                             std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  const auto give_plain = [&]() -> SocketReceive {
    const std::size_t count = std::min(capacity, connection.plain.size() - connection.plain_given);
    std::memcpy(buffer, connection.plain.data() + connection.plain_given, count);
    connection.plain_given += count;
    return {ReceiveStatus::kData, count};
  };
  if (connection.plain_given < connection.plain.size()) return give_plain();
  if (connection.ended != ReceiveStatus::kData) return {connection.ended, 0};
  const auto end = [&](ReceiveStatus status) -> SocketReceive {
    connection.ended = status;
    return {status, 0};
  };
  for (;;) {
    if (connection.held > 0) {
      const bool alert = connection.incoming[0] == kAlertRecord;
      SecBuffer buffers[4] = {};
      buffers[0] = {static_cast<unsigned long>(connection.held), SECBUFFER_DATA,
                    connection.incoming.data()};
      for (int i = 1; i < 4; ++i) buffers[i].BufferType = SECBUFFER_EMPTY;
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&connection.context, &description, 0, nullptr);
      if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE) {
        // The record is decrypted in place: take its text before the next one moves over it.
        connection.plain.clear();
        connection.plain_given = 0;
        for (const SecBuffer& part : buffers) {
          if (part.BufferType == SECBUFFER_DATA && part.pvBuffer) {
            connection.plain.assign(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
          }
        }
        KeepExtra(connection, buffers, 4);
        if (status == SEC_I_RENEGOTIATE) {
          // The host speaks of the session (TLS 1.3's tickets and key updates, or a new
          // handshake): Schannel takes what follows the record, as in the handshake.
          if (Negotiate(connection, false, until).status != TlsStartStatus::kEstablished) {
            return end(ReceiveStatus::kFailed);
          }
        }
        if (!connection.plain.empty()) return give_plain();
        // Windows tells the host's close_notify by SEC_I_CONTEXT_EXPIRED; Wine decrypts it as a
        // record without text. Nothing but the close may follow a warning alert here.
        if (alert) return end(ReceiveStatus::kClosed);
        continue;
      }
      if (status == SEC_I_CONTEXT_EXPIRED) return end(ReceiveStatus::kClosed);
      if (status != SEC_E_INCOMPLETE_MESSAGE) return end(ReceiveStatus::kFailed);
    }
    if (connection.held == connection.incoming.size()) return end(ReceiveStatus::kFailed);
    const SocketReceive got =
        ReceiveFromSocket(connection.socket, connection.incoming.data() + connection.held,
                          connection.incoming.size() - connection.held, TimeLeftUntil(until));
    switch (got.status) {
      case ReceiveStatus::kData:
        connection.held += got.count;
        break;
      case ReceiveStatus::kClosed:
        // A close without close_notify: every whole record before it has been given.
        return end(ReceiveStatus::kClosed);
      case ReceiveStatus::kTimedOut:
        return {ReceiveStatus::kTimedOut, 0};
      case ReceiveStatus::kReset:
      case ReceiveStatus::kFailed:
        return end(got.status);
    }
  }
}

// Schannel resumes a session by itself when a new connection uses the same credentials handle
// and target name, as every connection of a run does.
void CloseTls(TlsConnection& connection, std::chrono::microseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  // After a reset or a failure the session may say nothing more.
  const bool whole =
      connection.ended == ReceiveStatus::kData || connection.ended == ReceiveStatus::kClosed;
  if (whole && connection.has_context) {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc control_description{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&connection.context, &control_description) == SEC_E_OK) {
      SecBuffer out[1] = {};
      out[0].BufferType = SECBUFFER_TOKEN;
      SecBufferDesc out_description{SECBUFFER_VERSION, 1, out};
      unsigned long attributes = 0;
      TimeStamp expiry{};
      const SECURITY_STATUS status = InitializeSecurityContextA(
          &connection.credentials, &connection.context, connection.target.data(), kContextRequest,
          0, 0, nullptr, 0, nullptr, &out_description, &attributes, &expiry);
      if (out[0].pvBuffer) {
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
          // The handshake's last token may still wait for the first record: it goes first.
          std::string alert = std::move(connection.unsent_token);
          alert.append(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
          SendAllOnSocket(connection.socket, alert, until);
        }
        FreeContextBuffer(out[0].pvBuffer);
      }
    }
  }
  connection.unsent_token.clear();
  connection.ended = ReceiveStatus::kClosed;
}
