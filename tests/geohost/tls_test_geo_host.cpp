#include "tls_test_geo_host.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <utility>

#include "fixture_geo_pages.h"

namespace {

constexpr int kHelloWaitMs = 5000;

struct ContextFreer {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextPtr = std::shared_ptr<SSL_CTX>;

class TlsStream final : public HostStream {
 public:
  TlsStream(SSL* session, HostSocket socket) : session_(session), socket_(socket) {}
  ~TlsStream() override { SSL_free(session_); }

  std::ptrdiff_t Receive(char* buffer, std::size_t capacity) override {
    const int got = SSL_read(session_, buffer, static_cast<int>(capacity));
    if (got > 0) return got;
    return SSL_get_error(session_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  bool HasBuffered() override { return SSL_pending(session_) > 0; }
  bool Send(std::string_view bytes) override {
    return bytes.empty() || SSL_write(session_, bytes.data(), static_cast<int>(bytes.size())) ==
                                static_cast<int>(bytes.size());
  }
  void ShutDownSending(bool notify) override {
    if (notify) SSL_shutdown(session_);
    ::ShutDownSending(socket_);
  }
  void NotifyClose() override { SSL_shutdown(session_); }

 private:
  SSL* session_;
  HostSocket socket_;
};

// Makes session speak version and no other. TLS 1.0 and 1.1 sign with SHA-1, which only the
// lowest security level allows.
bool OnlyVersion(SSL* session, int version) {
  return SSL_set_min_proto_version(session, version) == 1 &&
         SSL_set_max_proto_version(session, version) == 1 &&
         SSL_set_cipher_list(session, "DEFAULT:@SECLEVEL=0") == 1;
}

// Reads whatever the client sends first (its hello); false when nothing came.
bool ReadHello(HostSocket socket, const StopSignal& stop) {
  if (stop.WaitReadable(socket, kHelloWaitMs) != StopSignal::Wait::kReady) return false;
  char buffer[4096];
  return ReceiveSome(socket, buffer, sizeof buffer) > 0;
}

}  // namespace

void ServerNamesSeen::Add(std::string name) {
  const std::lock_guard lock(mutex_);
  names_.push_back(std::move(name));
}

std::vector<std::string> ServerNamesSeen::Names() const {
  const std::lock_guard lock(mutex_);
  return names_;
}

HostStreamMaker TlsStreamMaker(const KeyAndCertificate& certificate,
                               std::function<TlsHandshake(int connection)> handshake,
                               ServerNamesSeen* names) {
  ContextPtr context(NewServerContext(certificate), ContextFreer());
  return [context, handshake, names](HostSocket socket, int connection,
                                     const StopSignal& stop) -> std::unique_ptr<HostStream> {
    const TlsHandshake kind = handshake ? handshake(connection) : TlsHandshake::kComplete;
    switch (kind) {
      case TlsHandshake::kResetAfterHello:
        ReadHello(socket, stop);
        CloseHostSocket(socket, true);
        return nullptr;
      case TlsHandshake::kSilentAfterHello:
        if (ReadHello(socket, stop)) {
          char buffer[4096];
          while (stop.WaitReadable(socket, -1) == StopSignal::Wait::kReady &&
                 ReceiveSome(socket, buffer, sizeof buffer) > 0) {
          }
        }
        CloseHostSocket(socket);
        return nullptr;
      case TlsHandshake::kComplete:
      case TlsHandshake::kOnlyTls10:
      case TlsHandshake::kOnlyTls11:
        break;
    }
    // OpenSSL writes to the socket itself: a client that has gone must fail the write, not end
    // the process. The signal stays pending in this thread, which serves one connection only.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // A client that stops halfway through a record must not hold the host for ever.
    timeval limit{10, 0};
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* session = SSL_new(context.get());
    const bool versioned =
        session &&
        (kind == TlsHandshake::kComplete ||
         OnlyVersion(session, kind == TlsHandshake::kOnlyTls10 ? TLS1_VERSION : TLS1_1_VERSION));
    if (!session || !versioned || SSL_set_fd(session, static_cast<int>(socket)) != 1 ||
        SSL_accept(session) != 1) {
      ERR_clear_error();
      SSL_free(session);
      CloseHostSocket(socket);
      return nullptr;
    }
    if (names) {
      const char* name = SSL_get_servername(session, TLSEXT_NAMETYPE_host_name);
      names->Add(name ? name : "");
    }
    return std::make_unique<TlsStream>(session, socket);
  };
}

HostReply MoveToHttps(const std::string& request, const std::string& host, int status) {
  return HostReply::Answer(MoveToHttpsAnswer(host, RequestPath(request), status));
}

TestGeoHost TlsTestGeoHost(TestGeoHost::Script script, const KeyAndCertificate& certificate,
                           std::function<TlsHandshake(int connection)> handshake,
                           ServerNamesSeen* names) {
  return TestGeoHost(std::move(script), 0, "127.0.0.1",
                     TlsStreamMaker(certificate, std::move(handshake), names));
}

std::vector<TlsReplyCase> TlsReplyCases() {
  using namespace std::chrono_literals;
  HostReply without_close_notify = HostReply::Answer(PatternBytes(10000));
  without_close_notify.close_notify = false;
  return {
      {"10,000 bytes, close_notify, close", HostReply::Answer(PatternBytes(10000)),
       TlsHandshake::kComplete, 10000, ""},
      {"10,000 bytes, close without close_notify", without_close_notify, TlsHandshake::kComplete,
       10000, ""},
      {"every byte value, many records", HostReply::Answer(PatternBytes(200000)),
       TlsHandshake::kComplete, 200000, ""},
      {"5,000 bytes then silence",
       {PatternBytes(5000), HostReply::After::kSilence},
       TlsHandshake::kComplete,
       5000,
       "no answer in time while receiving"},
      {"reset after 5,000 bytes",
       {PatternBytes(5000), HostReply::After::kReset, 0, 0ms, 50ms},
       TlsHandshake::kComplete,
       5000,
       "the connection was reset"},
      {"silent after the handshake", HostReply::Silent(), TlsHandshake::kComplete, 0,
       "no answer in time while receiving"},
      {"reset during the handshake", HostReply::Answer(PatternBytes(100)),
       TlsHandshake::kResetAfterHello, 0, "the connection was reset"},
      {"silent during the handshake", HostReply::Answer(PatternBytes(100)),
       TlsHandshake::kSilentAfterHello, 0, "no answer in time during the TLS handshake"},
  };
}

std::vector<RefusedCertificateCase> RefusedCertificateCases(const TestPki& pki) {
  return {
      {"signed by a CA nobody trusts", pki.by_untrusted_ca},
      {"for another name", pki.for_other_name},
      {"expired", pki.expired},
  };
}
