#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a client says to an HTTP proxy and reads from it (RFC 9110 and RFC 9112): the target of a
// request the proxy forwards, written in absolute form; the CONNECT request that asks for a
// tunnel; the credentials a proxy takes; and the verdict of the proxy's answer to CONNECT. Pure
// and portable.

/// host and port as a request names them: "host:port", with an IPv6 address (a host that holds a
/// colon) in brackets: "[2001:db8::1]:8080".
std::string Authority(std::string_view host, std::uint16_t port);

/// The target of a plain GET sent through a proxy, in absolute form: "http://", host, then path
/// (which starts with "/"): "http://geo.example.org/iso/ad"; an IPv6 address in brackets, as
/// Authority writes it.
std::string AbsoluteFormTarget(std::string_view host, std::string_view path);

/// The value of a Proxy-Authorization line for user and password: "Basic " and the base64 of
/// user, ":" and password, their bytes as given.
std::string BasicProxyAuthorization(std::string_view user, std::string_view password);

/// The request for a tunnel to authority ("host:443"): "CONNECT authority HTTP/1.1", "Host:
/// authority", "User-Agent: " user_agent, then "Proxy-Authorization: " proxy_authorization unless
/// that is empty, each line ending in CR LF, and the empty line.
std::string ConnectRequest(std::string_view authority, std::string_view user_agent,
                           std::string_view proxy_authorization);

/// What a proxy's answer to CONNECT says.
enum class TunnelVerdict {
  kOpened,            // a 2xx status: the connection now carries the tunnel
  kCredentialsAsked,  // 407: the proxy wants credentials, or other ones
  kRefused,           // any other status
  kNoStatus,          // the answer does not start with a status line
};

struct ConnectAnswer {
  TunnelVerdict verdict = TunnelVerdict::kNoStatus;
  /// The status line after its version, up to its end: "502 Bad Gateway"; empty for kNoStatus.
  std::string_view status = {};
};

/// The verdict of head, the head of a proxy's answer to CONNECT up to its empty line (see
/// BodyStart), read by the head rules of every answer.
ConnectAnswer ReadConnectAnswer(std::string_view head);
