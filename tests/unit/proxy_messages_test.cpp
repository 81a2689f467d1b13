// What the tool says to a proxy and how it reads the proxy's answer to CONNECT.

#include "http/proxy_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(ProxyMessages, NamesAnAuthorityAndAnAbsoluteTarget) {
  EXPECT_EQ(Authority("geo.example.org", 443), "geo.example.org:443");
  EXPECT_EQ(Authority("192.0.2.7", 3128), "192.0.2.7:3128");
  EXPECT_EQ(Authority("2001:db8::1", 8080), "[2001:db8::1]:8080");
  EXPECT_EQ(AbsoluteFormTarget("geo.example.org", "/iso/ad"), "http://geo.example.org/iso/ad");
  EXPECT_EQ(AbsoluteFormTarget("geo.example.org", "/"), "http://geo.example.org/");
  EXPECT_EQ(AbsoluteFormTarget("2001:db8::7", "/iso/ad"), "http://[2001:db8::7]/iso/ad");
}

TEST(ProxyMessages, BasicCredentialsAreUserColonPasswordInBase64) {
  EXPECT_EQ(BasicProxyAuthorization("Aladdin", "open sesame"),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(BasicProxyAuthorization("user", ""), "Basic dXNlcjo=");
  // A colon in the password stays; the first one parts the user from it.
  EXPECT_EQ(BasicProxyAuthorization("u", "p:w"), "Basic dTpwOnc=");
}

TEST(ProxyMessages, ConnectRequestAsksForATunnelToTheAuthority) {
  const std::string agent = "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT)";
  EXPECT_EQ(ConnectRequest("geo.example.org:443", agent, ""),
            "CONNECT geo.example.org:443 HTTP/1.1\r\n"
            "Host: geo.example.org:443\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT)\r\n"
            "\r\n");
  EXPECT_EQ(ConnectRequest("geo.example.org:443", agent, "Basic dTpw"),
            "CONNECT geo.example.org:443 HTTP/1.1\r\n"
            "Host: geo.example.org:443\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT)\r\n"
            "Proxy-Authorization: Basic dTpw\r\n"
            "\r\n");
}

TEST(ProxyMessages, AnyTwoHundredOpensTheTunnel) {
  struct Case {
    std::string_view head;
    TunnelVerdict verdict;
    std::string_view status;
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", TunnelVerdict::kOpened,
       "200 Connection established"},
      {"HTTP/1.0 200 OK\r\nProxy-Agent: x\r\n\r\n", TunnelVerdict::kOpened, "200 OK"},
      {"HTTP/1.1 204\r\n\r\n", TunnelVerdict::kOpened, "204"},
      {"HTTP/1.1 299 Odd\n\n", TunnelVerdict::kOpened, "299 Odd"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n"
       "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n",
       TunnelVerdict::kCredentialsAsked, "407 Proxy Authentication Required"},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 3\r\n\r\n", TunnelVerdict::kRefused,
       "502 Bad Gateway"},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", TunnelVerdict::kRefused, "403 Forbidden"},
      {"HTTP/1.1 100 Continue\r\n\r\n", TunnelVerdict::kRefused, "100 Continue"},
      {"HTTP/1.1 300 Multiple\r\n\r\n", TunnelVerdict::kRefused, "300 Multiple"},
      {"HTTP/1.1 199 x\r\n\r\n", TunnelVerdict::kRefused, "199 x"},
      {"SSH-2.0-OpenSSH\r\n\r\n", TunnelVerdict::kNoStatus, ""},
      {"", TunnelVerdict::kNoStatus, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const ConnectAnswer answer = ReadConnectAnswer(c.head);
    EXPECT_EQ(answer.verdict, c.verdict);
    EXPECT_EQ(answer.status, c.status);
  }
}

}  // namespace
