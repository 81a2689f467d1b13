// The proxy the environment names: which variable, what no_proxy exempts, and what a value says.

#include "fetch/proxy_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

EnvironmentLookup Environment(const Variables& variables) {
  std::map<std::string, std::string, std::less<>> values(variables.begin(), variables.end());
  return [values](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

constexpr std::string_view kHost = "geo.example.org";

// Which variable names the proxy for each scheme, and when none does.
TEST(ChooseProxy, TakesTheVariablesOfTheSchemeInTheirOrder) {
  constexpr auto kHttp = ProxiedScheme::kHttp;
  constexpr auto kHttps = ProxiedScheme::kHttps;
  struct Case {
    const char* label;
    Variables variables;
    ProxiedScheme scheme;
    std::string_view variable;  // empty: no proxy
    std::string_view host = {};
  } cases[] = {
      {"nothing set", {}, kHttp, ""},
      {"http_proxy", {{"http_proxy", "a:1"}}, kHttp, "http_proxy", "a"},
      {"HTTP_PROXY", {{"HTTP_PROXY", "b:1"}}, kHttp, "HTTP_PROXY", "b"},
      {"http_proxy before HTTP_PROXY",
       {{"HTTP_PROXY", "b:1"}, {"http_proxy", "a:1"}},
       kHttp,
       "http_proxy",
       "a"},
      {"an empty http_proxy is not set",
       {{"http_proxy", ""}, {"HTTP_PROXY", "b:1"}},
       kHttp,
       "HTTP_PROXY",
       "b"},
      {"HTTP_PROXY passed over in a CGI request",
       {{"HTTP_PROXY", "b:1"}, {"REQUEST_METHOD", "GET"}},
       kHttp,
       ""},
      {"all_proxy after a CGI request's HTTP_PROXY",
       {{"HTTP_PROXY", "b:1"}, {"REQUEST_METHOD", "GET"}, {"all_proxy", "c:1"}},
       kHttp,
       "all_proxy",
       "c"},
      {"http_proxy in a CGI request",
       {{"http_proxy", "a:1"}, {"REQUEST_METHOD", "POST"}},
       kHttp,
       "http_proxy",
       "a"},
      {"an empty REQUEST_METHOD is not set",
       {{"HTTP_PROXY", "b:1"}, {"REQUEST_METHOD", ""}},
       kHttp,
       "HTTP_PROXY",
       "b"},
      {"all_proxy for HTTP", {{"all_proxy", "c:1"}}, kHttp, "all_proxy", "c"},
      {"ALL_PROXY for HTTP", {{"ALL_PROXY", "d:1"}}, kHttp, "ALL_PROXY", "d"},
      {"all_proxy before ALL_PROXY",
       {{"ALL_PROXY", "d:1"}, {"all_proxy", "c:1"}},
       kHttp,
       "all_proxy",
       "c"},
      {"HTTP_PROXY before all_proxy",
       {{"all_proxy", "c:1"}, {"HTTP_PROXY", "b:1"}},
       kHttp,
       "HTTP_PROXY",
       "b"},
      {"https_proxy is not for HTTP", {{"https_proxy", "e:1"}}, kHttp, ""},
      {"names in other cases are other variables", {{"Http_Proxy", "a:1"}}, kHttp, ""},
      {"https_proxy", {{"https_proxy", "e:1"}}, kHttps, "https_proxy", "e"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "f:1"}}, kHttps, "HTTPS_PROXY", "f"},
      {"https_proxy before HTTPS_PROXY",
       {{"HTTPS_PROXY", "f:1"}, {"https_proxy", "e:1"}},
       kHttps,
       "https_proxy",
       "e"},
      {"HTTPS_PROXY in a CGI request",
       {{"HTTPS_PROXY", "f:1"}, {"REQUEST_METHOD", "GET"}},
       kHttps,
       "HTTPS_PROXY",
       "f"},
      {"all_proxy for HTTPS", {{"all_proxy", "c:1"}}, kHttps, "all_proxy", "c"},
      {"empty https variables",
       {{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"ALL_PROXY", "d:1"}},
       kHttps,
       "ALL_PROXY",
       "d"},
      {"http_proxy is never for HTTPS", {{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:1"}}, kHttps, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ProxyChoice choice = ChooseProxy(Environment(c.variables), c.scheme, kHost, 443);
    EXPECT_EQ(choice.variable, c.variable);
    EXPECT_EQ(choice.problem, "");
    ASSERT_EQ(choice.server.has_value(), !c.variable.empty());
    if (choice.server) {
      EXPECT_EQ(choice.server->host, c.host);
    }
  }
}

// no_proxy exempts the target before the proxy's value is read, so an unusable proxy that is not
// used ends nothing.
TEST(ChooseProxy, NoProxyExemptsTheTarget) {
  struct Case {
    const char* label;
    Variables variables;
    bool proxied;
    bool problem = false;
  } cases[] = {
      {"no_proxy names the host", {{"https_proxy", "p:1"}, {"no_proxy", "example.org"}}, false},
      {"NO_PROXY names the host", {{"https_proxy", "p:1"}, {"NO_PROXY", "example.org"}}, false},
      {"no_proxy before NO_PROXY",
       {{"https_proxy", "p:1"}, {"no_proxy", "other.org"}, {"NO_PROXY", "example.org"}},
       true},
      {"an empty no_proxy is not set",
       {{"https_proxy", "p:1"}, {"no_proxy", ""}, {"NO_PROXY", "example.org"}},
       false},
      {"no_proxy names another host", {{"https_proxy", "p:1"}, {"no_proxy", "localhost"}}, true},
      {"an unusable proxy for an exempt host",
       {{"https_proxy", "socks5://p:1"}, {"no_proxy", "*"}},
       false},
      {"an unusable proxy", {{"https_proxy", "socks5://p:1"}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ProxyChoice choice =
        ChooseProxy(Environment(c.variables), ProxiedScheme::kHttps, kHost, 443);
    EXPECT_EQ(choice.server.has_value(), c.proxied);
    EXPECT_EQ(!choice.problem.empty(), c.problem);
    EXPECT_EQ(choice.variable, c.proxied || c.problem ? "https_proxy" : "");
  }
}

TEST(BypassesProxy, MatchesNamesOnALabelBoundaryAndPortsWhenGiven) {
  struct Case {
    std::string_view no_proxy;
    std::string_view host;
    std::uint16_t port;
    bool exempt;
  } cases[] = {
      {"*", "geo.example.org", 443, true},
      {"localhost, *", "geo.example.org", 443, true},
      {"geo.example.org", "geo.example.org", 443, true},
      {"example.org", "geo.example.org", 443, true},
      {"org", "geo.example.org", 443, true},
      {".example.org", "geo.example.org", 443, true},
      {".example.org", "example.org", 443, true},
      {"*.example.org", "geo.example.org", 443, true},
      {"*.example.org", "example.org", 443, true},
      {"GEO.Example.ORG", "geo.example.org", 443, true},
      {"example.org", "GEO.EXAMPLE.ORG", 443, true},
      {"example.org.", "geo.example.org", 443, true},
      {"example.org", "geo.example.org.", 443, true},
      {"localhost,  example.org ,other", "geo.example.org", 443, true},
      {"\texample.org\t", "geo.example.org", 443, true},
      {"example.org:443", "geo.example.org", 443, true},
      {"example.org:443", "geo.example.org", 80, false},
      {"example.org:80,example.org:443", "geo.example.org", 443, true},
      {"xample.org", "geo.example.org", 443, false},
      {"o.example.org", "geo.example.org", 443, false},
      {"geo.example.org.evil", "geo.example.org", 443, false},
      {"*example.org", "geo.example.org", 443, false},
      {"example.org:http", "geo.example.org", 80, false},
      {"example.org:", "geo.example.org", 443, false},
      {"", "geo.example.org", 443, false},
      {",, ,", "geo.example.org", 443, false},
      {".", "geo.example.org", 443, false},
      {"*.", "geo.example.org", 443, false},
      // Addresses match an address written as the host; a name is never looked up.
      {"127.0.0.1,10.0.0.0/8,::1", "geo.example.org", 443, false},
      {"10.0.0.0/8", "10.1.2.3", 443, true},
      {"10.0.0.0/8", "11.1.2.3", 443, false},
      {"10.1.2.3", "10.1.2.3", 443, true},
      {"10.1.2.3:80", "10.1.2.3", 443, false},
      {"10.1.2.3:443", "10.1.2.3", 443, true},
      {"::1", "::1", 443, true},
      {"0:0::1", "::1", 443, true},
      {"[::1]:443", "::1", 443, true},
      {"[::1]:80", "::1", 443, false},
      {"2001:db8::/32", "2001:db8:1::7", 443, true},
      {"2001:db8::/32", "10.1.2.3", 443, false},
      {"1.2.3.4", "4.1.2.3.4", 443, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.no_proxy) + " for " + std::string(c.host) + ":" +
                 std::to_string(c.port));
    EXPECT_EQ(BypassesProxy(c.no_proxy, c.host, c.port), c.exempt);
  }
}

TEST(ReadProxyValue, ReadsAnHttpProxyWithItsCredentials) {
  using Credentials = std::optional<ProxyCredentials>;
  struct Case {
    std::string_view value;
    ProxyServer server;
  } cases[] = {
      {"http://proxy.example:3128", {"proxy.example", 3128, {}}},
      {"proxy.example:3128", {"proxy.example", 3128, {}}},
      {"proxy.example", {"proxy.example", 80, {}}},
      {"HTTP://Proxy.Example:3128/", {"Proxy.Example", 3128, {}}},
      {"http://proxy.example:3128/any/path?q#f", {"proxy.example", 3128, {}}},
      {"http://proxy.example:", {"proxy.example", 80, {}}},
      {"http://proxy_1.example-2", {"proxy_1.example-2", 80, {}}},
      {"http://192.0.2.7:8080", {"192.0.2.7", 8080, {}}},
      {"http://[2001:db8::1]:8080", {"2001:db8::1", 8080, {}}},
      {"[::1]", {"::1", 80, {}}},
      {"http://proxy:65535", {"proxy", 65535, {}}},
      {"http://user:secret@proxy:3128", {"proxy", 3128, Credentials({"user", "secret"})}},
      {"http://us%3Aer:p%40ss%2f@proxy", {"proxy", 80, Credentials({"us:er", "p@ss/"})}},
      {"http://user:p@ss@proxy", {"proxy", 80, Credentials({"user", "p@ss"})}},
      {"http://user:a:b@proxy", {"proxy", 80, Credentials({"user", "a:b"})}},
      {"http://user@proxy", {"proxy", 80, Credentials({"user", ""})}},
      {"http://user:@proxy", {"proxy", 80, Credentials({"user", ""})}},
      {"http://:secret@proxy", {"proxy", 80, Credentials({"", "secret"})}},
      {"http://@proxy", {"proxy", 80, {}}},
      {"user:secret@[::1]:3128", {"::1", 3128, Credentials({"user", "secret"})}},
      {"user:secret@proxy/x://y", {"proxy", 80, Credentials({"user", "secret"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const ProxyValue read = ReadProxyValue(c.value);
    EXPECT_EQ(read.problem, "");
    ASSERT_TRUE(read.server);
    EXPECT_EQ(read.server->host, c.server.host);
    EXPECT_EQ(read.server->port, c.server.port);
    EXPECT_EQ(read.server->credentials, c.server.credentials);
  }
}

// Every value that cannot be used says why, in words that never quote the value.
TEST(ReadProxyValue, RefusesWhatItCannotUseAndSaysWhy) {
  struct Case {
    std::string_view value;
    std::string_view problem;
  } cases[] = {
      {"https://user:secret@proxy:443", "a proxy reached over TLS (https://) is not supported"},
      {"HTTPS://proxy", "a proxy reached over TLS (https://) is not supported"},
      {"socks5://user:secret@proxy:1080", "a SOCKS proxy (socks5://) is not supported"},
      {"socks5h://proxy:1080", "a SOCKS proxy (socks5h://) is not supported"},
      {"SOCKS4://proxy", "a SOCKS proxy (socks4://) is not supported"},
      {"ftp://proxy", "its scheme ftp:// is not that of an HTTP proxy"},
      {"http://", "it names no host"},
      {"http://:3128", "it names no host"},
      {"user:secret@", "it names no host"},
      {"http://proxy:0", "its port is not a number from 1 to 65535"},
      {"http://proxy:65536", "its port is not a number from 1 to 65535"},
      {"http://proxy:123456", "its port is not a number from 1 to 65535"},
      {"http://proxy:http", "its port is not a number from 1 to 65535"},
      {"http://proxy:-1", "its port is not a number from 1 to 65535"},
      {"http://proxy:3128x", "its port is not a number from 1 to 65535"},
      {"http://2001:db8::1:8080", "an IPv6 address must be written in brackets"},
      {"http://[2001:db8::1:8080", "its IPv6 address has no closing ]"},
      {"http://[proxy]:80", "its host in brackets is not an IPv6 address"},
      {"http://[10.0.0.1]:80", "its host in brackets is not an IPv6 address"},
      {"http://[::1]x", "its host is followed by more"},
      {"http://pro xy:80", "its host is neither a name nor an IP address"},
      {" http://proxy", "its host is neither a name nor an IP address"},
      {"http://pr%6Fxy", "its host is neither a name nor an IP address"},
      {"http://1.2.3.256:80", "its host is neither a name nor an IP address"},
      {"http://user:secret%zz@proxy",
       "its user name or password holds a % without two hexadecimal digits"},
      {"http://user:secret%4@proxy",
       "its user name or password holds a % without two hexadecimal digits"},
      {"http://%@proxy", "its user name or password holds a % without two hexadecimal digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const ProxyValue read = ReadProxyValue(c.value);
    EXPECT_FALSE(read.server);
    EXPECT_EQ(read.problem, c.problem);
    EXPECT_EQ(read.problem.find("secret"), std::string::npos);
  }
}

SystemProxySetting Manual(std::string proxies, std::string bypass = {}) {
  return {std::move(proxies), std::move(bypass), false};
}

// Windows' manual setting: the scheme's own entry, else the one for all; its exceptions.
TEST(ChooseSystemProxy, TakesTheSchemesEntryAndItsExceptions) {
  constexpr auto kHttp = ProxiedScheme::kHttp;
  constexpr auto kHttps = ProxiedScheme::kHttps;
  struct Case {
    const char* label;
    SystemProxySetting setting;
    ProxiedScheme scheme;
    std::string_view host;  // empty: no proxy
    std::uint16_t port = 0;
    std::string_view problem = {};
  } cases[] = {
      {"none", {}, kHttps, ""},
      {"one for all", Manual("proxy:8080"), kHttps, "proxy", 8080},
      {"one for all, plain", Manual("proxy:8080"), kHttp, "proxy", 8080},
      {"per scheme", Manual("http=a:1;https=b:2;ftp=c:3"), kHttps, "b", 2},
      {"per scheme, plain", Manual("http=a:1;https=b:2;ftp=c:3"), kHttp, "a", 1},
      {"names in any case, blanks between", Manual("HTTP=a:1 HTTPS=http://b:2"), kHttps, "b", 2},
      {"the scheme's own before the one for all", Manual("all:9;https=b:2"), kHttps, "b", 2},
      {"no entry for the scheme", Manual("http=a:1"), kHttps, ""},
      {"SOCKS alone", Manual("socks=s:1080"), kHttps, "", 0, "a SOCKS proxy is not supported"},
      {"SOCKS beside the scheme's", Manual("socks=s:1080;https=b:2"), kHttps, "b", 2},
      {"an entry that cannot be read", Manual("https=b:99999"), kHttps, "", 0,
       "its port is not a number from 1 to 65535"},
      {"a pattern exempts the host", Manual("proxy:8080", "*.example.org"), kHttps, ""},
      {"a pattern in other letters", Manual("proxy:8080", "GEO.EXAMPLE.*"), kHttps, ""},
      {"patterns that do not match",
       {"proxy:8080", "<local>;*.other.org;example.org"},
       kHttps,
       "proxy",
       8080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ProxyChoice choice = ChooseSystemProxy(c.setting, c.scheme, kHost);
    EXPECT_EQ(choice.problem, c.problem);
    ASSERT_EQ(choice.server.has_value(), !c.host.empty());
    if (choice.server) {
      EXPECT_EQ(choice.server->host, c.host);
      EXPECT_EQ(choice.server->port, c.port);
    }
    if (choice.server || !choice.problem.empty()) {
      EXPECT_EQ(choice.variable, kSystemProxySettingName);
    }
  }
  EXPECT_FALSE(ChooseSystemProxy(Manual("proxy:8080", "<local>"), kHttps, "intranet").server);
}

// The system's setting counts only where no proxy variable is set; an automatic one is noted.
TEST(ChooseRunProxies, VariablesBeforeTheSystemsSetting) {
  const SystemProxySetting manual{"sys:8080", "", false};
  const SystemProxySetting automatic{"", "", true};
  struct Case {
    const char* label;
    Variables variables;
    std::optional<SystemProxySetting> system;
    std::string_view https_variable;
    bool automatic_unread;
  } cases[] = {
      {"no setting, no variable", {}, std::nullopt, "", false},
      {"the manual setting", {}, manual, kSystemProxySettingName, false},
      {"a variable wins", {{"https_proxy", "p:1"}}, manual, "https_proxy", false},
      {"any proxy variable sets the system's aside", {{"http_proxy", "p:1"}}, manual, "", false},
      {"an empty variable is not set",
       {{"https_proxy", ""}},
       manual,
       kSystemProxySettingName,
       false},
      {"an automatic setting is noted", {}, automatic, "", true},
      {"not when a variable names a proxy", {{"all_proxy", "p:1"}}, automatic, "all_proxy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunProxies proxies = ChooseRunProxies(
        Environment(c.variables), [&c] { return c.system; }, kHost);
    EXPECT_EQ(proxies.https.variable, c.https_variable);
    EXPECT_EQ(proxies.automatic_unread, c.automatic_unread);
  }
  // no_proxy is the variables' own: the system's setting has its own exceptions.
  const RunProxies exempt = ChooseRunProxies(
      Environment({{"https_proxy", "p:1"}, {"no_proxy", "example.org"}}),
      [&manual] { return manual; }, kHost);
  EXPECT_FALSE(exempt.https.server);
  EXPECT_FALSE(exempt.http.server);
  // With a variable set the system's setting is not read at all (on Windows that loads a DLL).
  bool read = false;
  ChooseRunProxies(
      Environment({{"http_proxy", "p:1"}}),
      [&read] {
        read = true;
        return std::optional<SystemProxySetting>();
      },
      kHost);
  EXPECT_FALSE(read);
}

TEST(ProxyUseLine, NamesEachProxyOnceWithItsVariables) {
  const ProxyServer a{"a.example", 3128, ProxyCredentials{"user", "secret"}};
  const ProxyServer b{"2001:db8::1", 8080, {}};
  const auto choice = [](std::optional<ProxyServer> server, std::string variable) {
    return ProxyChoice{std::move(server), std::move(variable), {}};
  };
  struct Case {
    const char* label;
    RunProxies proxies;
    std::string_view line;
  } cases[] = {
      {"none", {}, ""},
      {"HTTPS alone",
       {{}, choice(a, "https_proxy")},
       "Using the proxy a.example:3128 (https_proxy)"},
      {"plain alone",
       {choice(b, "http_proxy"), {}},
       "Using the proxy [2001:db8::1]:8080 (http_proxy)"},
      {"one for both",
       {choice(a, "http_proxy"), choice(a, "https_proxy")},
       "Using the proxy a.example:3128 (http_proxy, https_proxy)"},
      {"one variable for both",
       {choice(a, "all_proxy"), choice(a, "all_proxy")},
       "Using the proxy a.example:3128 (all_proxy)"},
      {"two",
       {choice(a, "http_proxy"), choice(b, "HTTPS_PROXY")},
       "Using the proxies a.example:3128 (http_proxy) and [2001:db8::1]:8080 (HTTPS_PROXY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ProxyUseLine(c.proxies), c.line);
  }
}

}  // namespace
