#include "tls_test_geo_host.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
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
                               ServerNamesSeen* names, std::function<void(bool)> resumed) {
  ContextPtr context(NewServerContext(certificate), ContextFreer());
  return [context, handshake, names, resumed](
             HostSocket socket, int connection,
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
    if (resumed) resumed(SSL_session_reused(session) == 1);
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

std::string ToCloseAnswer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\n\r\n" + std::string(body);
}

std::vector<TlsReplyCase> TlsReplyCases() {
  using namespace std::chrono_literals;
  const std::string head = ToCloseAnswer("");
  HostReply without_close_notify = HostReply::Answer(ToCloseAnswer(PatternBytes(10000)));
  without_close_notify.close_notify = false;
  return {
      {"10,000 bytes, close_notify, close", HostReply::Answer(ToCloseAnswer(PatternBytes(10000))),
       TlsHandshake::kComplete, head.size() + 10000, ""},
      {"10,000 bytes, close without close_notify", without_close_notify, TlsHandshake::kComplete,
       head.size() + 10000, ""},
      {"every byte value, many records", HostReply::Answer(ToCloseAnswer(PatternBytes(200000))),
       TlsHandshake::kComplete, head.size() + 200000, ""},
      {"5,000 bytes then silence",
       {ToCloseAnswer(PatternBytes(5000)), HostReply::After::kSilence},
       TlsHandshake::kComplete,
       head.size() + 5000,
       "no answer in time while receiving"},
      {"reset after 5,000 bytes",
       {ToCloseAnswer(PatternBytes(5000)), HostReply::After::kReset, 0, 0ms, 50ms},
       TlsHandshake::kComplete,
       head.size() + 5000,
       "the connection was reset"},
      {"silent after the handshake", HostReply::Silent(), TlsHandshake::kComplete, 0,
       "no answer in time while receiving"},
      {"reset during the handshake", HostReply::Answer(PatternBytes(100)),
       TlsHandshake::kResetAfterHello, 0, "the connection was reset"},
      {"silent during the handshake", HostReply::Answer(PatternBytes(100)),
       TlsHandshake::kSilentAfterHello, 0, "no answer in time during the TLS handshake"},
  };
}

KeptPage KeptPageFor(std::string_view path, KeptFraming framing, std::string_view status_line,
                     std::string_view head_lines) {
  const std::string body =
      "<ul class=\"geo-site-list\">\r\n<li><a "
      "href=\"https://zurich.example.org/\">Z\xC3\xBCrich</a>"
      "</li>\r\n<li><a href=\"https://koeln.example.org/\">K\xC3\xB6ln "
      "\xE2\x80\x9CMitte\xE2\x80\x9D"
      "</a></li>\r\n</ul>\r\n<p>" +
      std::string(path) + "</p>\r\n";
  std::string head = std::string(status_line) + "\r\n" + std::string(head_lines);
  KeptPage page;
  switch (framing) {
    case KeptFraming::kLength:
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      page.coded = head + body;
      break;
    case KeptFraming::kToClose:
      head += "\r\n";
      page.coded = head + body;
      break;
    case KeptFraming::kChunked: {
      head += "Transfer-Encoding: chunked\r\n\r\n";
      const std::size_t ends[] = {
          body.find("\r\n") + 1,      // between CR and LF
          body.find("<li>") + 2,      // inside a tag
          body.find("zurich") + 3,    // inside a link
          body.find("\xC3\xBC") + 1,  // inside a multi-byte character
          body.size(),
      };
      page.coded = head;
      std::size_t start = 0;
      for (const std::size_t end : ends) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", end - start);
        page.coded += std::string(size) + (start == 0 ? ";name=value" : "") + "\r\n" +
                      body.substr(start, end - start) + "\r\n";
        start = end;
      }
      page.coded += "0\r\nX-Trailer: t\r\n\r\n";
      break;
    }
  }
  page.decoded = head + body;
  return page;
}

std::string KeptCasePath(int n) {
  return "/iso/" + std::string(1, static_cast<char>('a' + n / 26)) +
         static_cast<char>('a' + n % 26);
}

std::vector<KeptHostCase> KeptHostCases() {
  using After = HostReply::After;
  // The page framed as the case says, on a connection kept or not.
  const auto page = [](const std::string& request, KeptFraming framing, After after,
                       std::string_view status_line = "HTTP/1.1 200 OK",
                       std::string_view head_lines = "") {
    return HostReply{KeptPageFor(RequestPath(request), framing, status_line, head_lines).coded,
                     after};
  };
  const auto kept = [=](KeptFraming framing) {
    return [=](const std::string& request, int, int) {
      return page(request, framing,
                  framing == KeptFraming::kToClose ? After::kClose : After::kKeep);
    };
  };
  // Keeps the connection, but answers the request for fetch 2 with broken.
  const auto third_broken = [=](std::string broken) {
    return [=](const std::string& request, int, int) {
      if (RequestPath(request) == KeptCasePath(2)) return HostReply{broken, After::kKeep};
      return page(request, KeptFraming::kLength, After::kKeep);
    };
  };
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  return {
      {"Content-Length", kept(KeptFraming::kLength), 1, 8, {}},
      {"chunked", kept(KeptFraming::kChunked), 1, 8, {}, KeptFraming::kChunked},
      {"to the close", kept(KeptFraming::kToClose), 8, 8, {}, KeptFraming::kToClose},
      {"closes after every answer, saying nothing",
       [=](const std::string& request, int, int) {
         return page(request, KeptFraming::kLength, After::kClose);
       },
       8,
       8,
       {}},
      {"closes after every 7 answers, saying nothing",
       [=](const std::string& request, int, int on_connection) {
         return page(request, KeptFraming::kLength,
                     on_connection == 6 ? After::kClose : After::kKeep);
       },
       2,
       8,
       {}},
      {"Connection: close",
       [=](const std::string& request, int, int) {
         return page(request, KeptFraming::kLength, After::kClose, "HTTP/1.1 200 OK",
                     "Connection: close\r\n");
       },
       8,
       8,
       {},
       KeptFraming::kLength,
       "HTTP/1.1 200 OK",
       "Connection: close\r\n"},
      {"HTTP/1.0",
       [=](const std::string& request, int, int) {
         return page(request, KeptFraming::kLength, After::kClose, "HTTP/1.0 200 OK");
       },
       8,
       8,
       {},
       KeptFraming::kLength,
       "HTTP/1.0 200 OK"},
      {"HTTP/1.0 with keep-alive",
       [=](const std::string& request, int, int) {
         return page(request, KeptFraming::kLength, After::kKeep, "HTTP/1.0 200 OK",
                     "Connection: Keep-Alive\r\n");
       },
       1,
       8,
       {},
       KeptFraming::kLength,
       "HTTP/1.0 200 OK",
       "Connection: Keep-Alive\r\n"},
      {"100 Continue first",
       [=](const std::string& request, int, int) {
         HostReply reply = page(request, KeptFraming::kLength, After::kKeep);
         reply.bytes = "HTTP/1.1 100 Continue\r\n\r\n" + reply.bytes;
         return reply;
       },
       1,
       8,
       {}},
      {"closes a kept connection as the next request arrives",
       [=](const std::string& request, int, int on_connection) {
         if (on_connection > 0) return HostReply{"", After::kClose};
         return page(request, KeptFraming::kLength, After::kKeep);
       },
       8,
       15,
       {}},
      {"resets a kept connection as the next request arrives",
       [=](const std::string& request, int, int on_connection) {
         if (on_connection > 0) return HostReply{"", After::kReset};
         return page(request, KeptFraming::kLength, After::kKeep);
       },
       8,
       15,
       {}},
      {"closes a kept connection, and the new one, as the request arrives",
       [=](const std::string& request, int connection, int on_connection) {
         if (on_connection > 0 || connection == 1) return HostReply{"", After::kClose};
         return page(request, KeptFraming::kLength, After::kKeep);
       },
       8,
       14,
       {1}},
      {"both Content-Length and Transfer-Encoding",
       third_broken("HTTP/1.1 200 OK\r\nContent-Length: 60\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3c\r\n" +
                    std::string(60, 'x') + "\r\n0\r\n\r\n"),
       2,
       8,
       {2}},
      {"a bad chunk size", third_broken(chunked_head + "3z\r\n" + std::string(60, 'x')), 2, 8, {2}},
      {"a chunked body cut before its last chunk",
       [=](const std::string& request, int, int) {
         if (RequestPath(request) == KeptCasePath(2)) {
           return HostReply{chunked_head + "3c\r\n" + std::string(60, 'x') + "\r\n", After::kClose};
         }
         return page(request, KeptFraming::kLength, After::kKeep);
       },
       2,
       8,
       {2}},
  };
}

std::vector<RefusedCertificateCase> RefusedCertificateCases(const TestPki& pki) {
  return {
      {"signed by a CA nobody trusts", pki.by_untrusted_ca},
      {"for another name", pki.for_other_name},
      {"expired", pki.expired},
  };
}
