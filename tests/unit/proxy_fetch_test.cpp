// The geo page fetch through an HTTP proxy, the scripted test proxy of the private network:
// plain requests in absolute form, the tunnel to HTTPS, credentials, and the proxy's refusals.
// The host's name is never looked up: the proxy reaches the host on its own.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/geo_page_fetch.h"
#include "test_proxy.h"
#include "tls_test_geo_host.h"
#include "trusted_test_ca.h"

namespace {

using namespace std::chrono_literals;

// 1024 gives waits of 1 s, enough for a handshake on a loaded machine under the sanitizers.
constexpr std::int32_t kTimeout = 1024;
// The name the test CA's certificate is for; only the proxy ever reaches it.
constexpr const char* kHost = "localhost";
constexpr std::string_view kUserAgent =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT)\r\n";

ProxyServer Proxy(const TestProxy& proxy, std::optional<ProxyCredentials> credentials = {}) {
  return {"127.0.0.1", proxy.port(), std::move(credentials)};
}

// Socket calls whose lookups are counted: through a proxy given as an address there is none.
struct CountedLookUps {
  int count = 0;
  std::vector<std::string> names;
  PageSocketCalls calls;
  CountedLookUps() {
    calls.look_up = [this](std::string_view name, std::chrono::microseconds bound) {
      ++count;
      names.emplace_back(name);
      return LookUpAddresses(name, bound);
    };
  }
};

class ProxyFetch : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_TRUSTED_TEST_CA(kHost); }

  FetchLimits Limits(std::uint16_t secure_port = 0) const {
    return {.port = 1, .secure_port = secure_port, .timeout_value = kTimeout};
  }
};

// A plain request goes to the proxy in absolute form with the proxy's credentials, which the
// host never sees; the host's name is not looked up.
TEST_F(ProxyFetch, PlainRequestGoesToTheProxyInAbsoluteForm) {
  TestGeoHost origin([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); });
  TestProxy proxy([](const std::string&, int) { return ProxyReply::Forward(); }, origin.port(), 0);
  CountedLookUps lookups;
  GeoPageFetcher fetcher(Limits(), lookups.calls, {},
                         {.http = Proxy(proxy, ProxyCredentials{"user", "pa:ss"})});
  const GeoPageAnswer answer = fetcher.FetchGeoPage("geo.nowhere.test", "/iso/ad");
  EXPECT_EQ(answer.text, PatternBytes(100)) << answer.failure_cause;
  ASSERT_TRUE(proxy.WaitForConnections(1, 5s));
  EXPECT_EQ(proxy.Requests().at(0),
            "GET http://geo.nowhere.test/iso/ad HTTP/1.0\r\n"
            "Host: geo.nowhere.test\r\n" +
                std::string(kUserAgent) +
                "Accept-Language: en-us\r\n"
                "Proxy-Authorization: Basic dXNlcjpwYTpzcw==\r\n"
                "\r\n");
  ASSERT_TRUE(origin.WaitForConnections(1, 5s));
  EXPECT_EQ(origin.Requests().at(0).bytes, GeoPageRequest("geo.nowhere.test", "/iso/ad"));
  EXPECT_EQ(lookups.count, 0);
}

// A proxy given by name is looked up, once, and its addresses are kept as the host's would be;
// the host's name never is.
TEST_F(ProxyFetch, ProxyNameIsLookedUpOnceAndTheHostsNever) {
  TestGeoHost origin([](const std::string&, int) { return HostReply::Answer(PatternBytes(100)); });
  TestProxy proxy([](const std::string&, int) { return ProxyReply::Forward(); }, origin.port(), 0);
  CountedLookUps lookups;
  GeoPageFetcher fetcher(Limits(), lookups.calls, {},
                         {.http = ProxyServer{"localhost", proxy.port(), {}}});
  for (const char* path : {"/iso/ad", "/iso/ae"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fetcher.FetchGeoPage("geo.nowhere.test", path).text, PatternBytes(100));
  }
  EXPECT_EQ(lookups.names, std::vector<std::string>{"localhost"});
}

// Over HTTPS each connection is a tunnel: one CONNECT, with the HTTPS proxy's credentials alone,
// carries the kept connection, whose TLS names the host and whose requests hold no credentials.
TEST_F(ProxyFetch, TunnelCarriesTheKeptConnectionToTheHost) {
  ServerNamesSeen names;
  TestGeoHost secure = TlsTestGeoHost(
      [](const std::string& request, int) {
        HostReply reply = HostReply::Answer(KeptPageFor(request, KeptFraming::kLength).coded);
        reply.after = HostReply::After::kKeep;
        return reply;
      },
      TestPki::For(kHost).for_host, {}, &names);
  TestGeoHost mover([](const std::string& request, int) { return MoveToHttps(request, kHost); });
  TestProxy proxy([](const std::string&, int) { return ProxyReply::Forward(); }, mover.port(),
                  secure.port());
  CountedLookUps lookups;
  const char* paths[] = {"/iso/ad", "/iso/ae", "/iso/zw"};
  {
    GeoPageFetcher fetcher(Limits(secure.port()), lookups.calls, {},
                           {.http = Proxy(proxy, ProxyCredentials{"plain", "secret"}),
                            .https = Proxy(proxy, ProxyCredentials{"tunnel", "key"})});
    for (const char* path : paths) {
      SCOPED_TRACE(path);
      const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, path);
      EXPECT_EQ(answer.text,
                KeptPageFor(KeptGeoPageRequest(kHost, path), KeptFraming::kLength).decoded)
          << answer.failure_cause;
      EXPECT_TRUE(answer.secure);
    }
  }
  ASSERT_TRUE(proxy.WaitForConnections(2, 5s));
  const std::vector<std::string> heads = proxy.Requests();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_TRUE(heads[0].starts_with("GET http://localhost/iso/ad HTTP/1.0\r\n")) << heads[0];
  const std::string authority = "localhost:" + std::to_string(secure.port());
  EXPECT_EQ(heads[1], "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" +
                          std::string(kUserAgent) +
                          "Proxy-Authorization: Basic dHVubmVsOmtleQ==\r\n\r\n");
  ASSERT_TRUE(secure.WaitForConnections(1, 5s));
  const std::vector<ReceivedRequest> tunnelled = secure.Requests();
  ASSERT_EQ(tunnelled.size(), 1u);
  EXPECT_EQ(tunnelled[0].requests, 3u);
  EXPECT_EQ(tunnelled[0].bytes.find("Proxy-Authorization"), std::string::npos);
  EXPECT_EQ(names.Names(), std::vector<std::string>(1, kHost));
  EXPECT_EQ(lookups.count, 0);
}

// A host that closes the kept connection after each answer costs no failed fetch: the next one
// asks the proxy for a new tunnel.
TEST_F(ProxyFetch, NewTunnelAfterTheHostClosesTheKeptConnection) {
  TestGeoHost secure(
      [](const std::string& request, int) {
        return HostReply::Answer(KeptPageFor(request, KeptFraming::kLength).coded);
      },
      0, "127.0.0.1", TlsStreamMaker(TestPki::For(kHost).for_host));
  TestGeoHost mover([](const std::string& request, int) { return MoveToHttps(request, kHost); });
  TestProxy proxy([](const std::string&, int) { return ProxyReply::Forward(); }, mover.port(),
                  secure.port());
  {
    GeoPageFetcher fetcher(Limits(secure.port()), {}, {},
                           {.http = Proxy(proxy), .https = Proxy(proxy)});
    for (const char* path : {"/iso/ad", "/iso/ae", "/iso/af"}) {
      SCOPED_TRACE(path);
      const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, path);
      EXPECT_EQ(answer.text,
                KeptPageFor(KeptGeoPageRequest(kHost, path), KeptFraming::kLength).decoded)
          << answer.failure_cause;
    }
  }
  ASSERT_TRUE(proxy.WaitForConnections(4, 5s));
  const std::vector<std::string> heads = proxy.Requests();
  ASSERT_EQ(heads.size(), 4u);
  for (std::size_t i = 1; i < heads.size(); ++i) EXPECT_TRUE(heads[i].starts_with("CONNECT "));
}

// A 407 ends the fetch with an empty answer that names the proxy and says whether credentials
// went, over plain HTTP and to CONNECT alike; the right credentials pass.
TEST_F(ProxyFetch, ProxyThatAsksForCredentialsIsReported) {
  TestGeoHost secure = TlsTestGeoHost(
      [](const std::string& request, int) {
        return HostReply::Answer(KeptPageFor(request, KeptFraming::kLength).coded);
      },
      TestPki::For(kHost).for_host);
  TestGeoHost mover([](const std::string& request, int) { return MoveToHttps(request, kHost); });
  // "user:right" in base64.
  TestProxy proxy(RequireProxyAuthorization("Basic dXNlcjpyaWdodA=="), mover.port(), secure.port());
  TestProxy open_plain([](const std::string&, int) { return ProxyReply::Forward(); }, mover.port(),
                       0);
  const ProxyCredentials right{"user", "right"};
  const ProxyCredentials wrong{"user", "wrong"};
  struct Case {
    const char* label;
    FetchProxies proxies;
    std::optional<bool> refused_with_credentials;  // nothing: the page came
  } cases[] = {
      {"plain, none given", {.http = Proxy(proxy)}, false},
      {"plain, wrong ones", {.http = Proxy(proxy, wrong)}, true},
      {"CONNECT, none given", {.http = Proxy(open_plain), .https = Proxy(proxy)}, false},
      {"CONNECT, wrong ones", {.http = Proxy(open_plain), .https = Proxy(proxy, wrong)}, true},
      {"the right ones", {.http = Proxy(proxy, right), .https = Proxy(proxy, right)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GeoPageFetcher fetcher(Limits(secure.port()), {}, {}, c.proxies);
    const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, "/iso/ad");
    if (!c.refused_with_credentials) {
      EXPECT_FALSE(answer.proxy_refusal);
      EXPECT_EQ(answer.text,
                KeptPageFor(KeptGeoPageRequest(kHost, "/iso/ad"), KeptFraming::kLength).decoded)
          << answer.failure_cause;
      continue;
    }
    ASSERT_TRUE(answer.proxy_refusal);
    EXPECT_EQ(answer.proxy_refusal->proxy, "127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(answer.proxy_refusal->credentials_sent, *c.refused_with_credentials);
    EXPECT_EQ(answer.text, "");
  }
}

// A proxy that cannot be reached, or that does not open the tunnel, is a failed fetch whose
// cause names the proxy.
TEST_F(ProxyFetch, ProxyThatFailsIsNamedInTheCause) {
  TestGeoHost mover([](const std::string& request, int) { return MoveToHttps(request, kHost); });
  const std::uint16_t unused = UnusedPort();
  struct Case {
    const char* label;
    TestProxy::Script script;
    std::uint16_t secure_port;  // where the proxy's tunnels go; 0: nowhere
    std::string cause;          // with P for the proxy's port
  } cases[] = {
      {"the host out of the proxy's reach",
       [](const std::string&, int) { return ProxyReply::Forward(); }, 0,
       "the proxy 127.0.0.1:P answered 502 Bad Gateway"},
      {"a refusal of its own",
       [](const std::string&, int) {
         return ProxyReply::Answer("HTTP/1.0 403 Forbidden by policy\r\n\r\n");
       },
       1, "the proxy 127.0.0.1:P answered 403 Forbidden by policy"},
      {"no HTTP", [](const std::string&, int) { return ProxyReply::Answer("SSH-2.0\r\n\r\n"); }, 1,
       "the proxy 127.0.0.1:P gave no HTTP answer to CONNECT"},
      {"closed without a word", [](const std::string&, int) { return ProxyReply::Close(); }, 1,
       "the proxy 127.0.0.1:P gave no answer to CONNECT (the connection was closed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestProxy https_proxy(c.script, 0, c.secure_port);
    TestProxy http_proxy([](const std::string&, int) { return ProxyReply::Forward(); },
                         mover.port(), 0);
    GeoPageFetcher fetcher(Limits(unused), {}, {},
                           {.http = Proxy(http_proxy), .https = Proxy(https_proxy)});
    const GeoPageAnswer answer = fetcher.FetchGeoPage(kHost, "/iso/ad");
    std::string cause = c.cause;
    cause.replace(cause.find('P'), 1, std::to_string(https_proxy.port()));
    EXPECT_EQ(answer.failure_cause, cause);
    EXPECT_EQ(answer.text, "");
    EXPECT_TRUE(answer.secure);
  }
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "HTTPS" : "plain");
    TestProxy http_proxy([](const std::string&, int) { return ProxyReply::Forward(); },
                         mover.port(), 0);
    const ProxyServer nobody{"127.0.0.1", unused, {}};
    GeoPageFetcher fetcher(Limits(unused), {}, {},
                           {.http = secure ? Proxy(http_proxy) : nobody, .https = nobody});
    EXPECT_EQ(fetcher.FetchGeoPage(kHost, "/iso/ad").failure_cause,
              "no connection to the proxy 127.0.0.1:" + std::to_string(unused) +
                  " (the connection was refused)");
  }
}

}  // namespace
