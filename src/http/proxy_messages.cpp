#include "http/proxy_messages.h"

#include <optional>

#include "http/answer_head.h"
#include "http/base64.h"

namespace {

// The host as an authority names it: an IPv6 address in brackets, so that its colons are not
// taken for the port's.
std::string AuthorityHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  return "[" + std::string(host) + "]";
}

}  // namespace

std::string Authority(std::string_view host, std::uint16_t port) {
  return AuthorityHost(host) + ":" + std::to_string(port);
}

std::string AbsoluteFormTarget(std::string_view host, std::string_view path) {
  return "http://" + AuthorityHost(host) + std::string(path);
}

std::string BasicProxyAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + Base64(std::string(user) + ":" + std::string(password));
}

std::string ConnectRequest(std::string_view authority, std::string_view user_agent,
                           std::string_view proxy_authorization) {
  std::string request;
  request.append("CONNECT ").append(authority).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(authority).append("\r\n");
  request.append("User-Agent: ").append(user_agent).append("\r\n");
  if (!proxy_authorization.empty()) {
    request.append("Proxy-Authorization: ").append(proxy_authorization).append("\r\n");
  }
  request.append("\r\n");
  return request;
}

ConnectAnswer ReadConnectAnswer(std::string_view head) {
  const std::optional<int> status = StatusCode(head);
  if (!status) return {};
  const std::string_view line = FirstLine(head);
  const std::string_view after_version = line.substr(line.find(' ') + 1);
  if (*status >= 200 && *status <= 299) return {TunnelVerdict::kOpened, after_version};
  if (*status == 407) return {TunnelVerdict::kCredentialsAsked, after_version};
  return {TunnelVerdict::kRefused, after_version};
}
