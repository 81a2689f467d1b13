#include "fetch/proxy_settings.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "http/answer_head.h"
#include "http/ascii_text.h"
#include "http/proxy_messages.h"
#include "net/ip_address.h"

namespace {

constexpr std::uint16_t kDefaultProxyPort = 80;

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

// The port of text, 1 to 65535 in decimal.
std::optional<std::uint16_t> ReadPort(std::string_view text) {
  if (!IsDigits(text) || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// text with every "%" and two hex digits made the byte they write; nothing for a "%" without them.
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int high = HexDigitValue(text[i + 1]);
    const int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// A host name as a resolver takes it: letters, digits, "-", "_" and ".". One made of digits and
// dots alone must be an IPv4 address: a resolver might read "10.1" as one.
bool IsHostName(std::string_view host) {
  bool only_digits_and_dots = true;
  for (const char c : host) {
    const char lower = LowerAscii(c);
    const bool digit = IsAsciiDigit(c);
    if (!digit && c != '.') only_digits_and_dots = false;
    if (!digit && c != '.' && c != '-' && c != '_' && !(lower >= 'a' && lower <= 'z')) {
      return false;
    }
  }
  return !only_digits_and_dots || ReadIpAddress(host).has_value();
}

ProxyValue Problem(std::string problem) {
  return {std::nullopt, std::move(problem)};
}

// A URL's scheme (RFC 3986, section 3.1): a letter, then letters, digits, "+", "-" and ".".
bool IsScheme(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char lower = LowerAscii(text[i]);
    const bool letter = lower >= 'a' && lower <= 'z';
    const bool other = IsAsciiDigit(lower) || lower == '+' || lower == '-' || lower == '.';
    if (!letter && (i == 0 || !other)) return false;
  }
  return true;
}

// The scheme's own problem, or nothing for an HTTP proxy.
std::optional<std::string> SchemeProblem(std::string_view scheme) {
  if (SameIgnoringCase(scheme, "http")) return std::nullopt;
  if (SameIgnoringCase(scheme, "https")) {
    return "a proxy reached over TLS (https://) is not supported";
  }
  const std::string lower = LowerCase(scheme);
  if (lower.starts_with("socks")) return "a SOCKS proxy (" + lower + "://) is not supported";
  return "its scheme " + lower + ":// is not that of an HTTP proxy";
}

// The host and port of an authority without its user information.
ProxyValue ReadHostAndPort(std::string_view authority) {
  ProxyServer server;
  std::string_view port_text;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Problem("its IPv6 address has no closing ]");
    const std::string_view address = authority.substr(1, close - 1);
    const std::optional<IpAddress> read = ReadIpAddress(address);
    if (!read || read->family != IpFamily::kIpv6) {
      return Problem("its host in brackets is not an IPv6 address");
    }
    server.host = address;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return Problem("its host is followed by more");
    has_port = !rest.empty();
    if (has_port) port_text = rest.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos && authority.find(':', colon + 1) != authority.npos) {
      return Problem("an IPv6 address must be written in brackets");
    }
    server.host = authority.substr(0, colon);
    has_port = colon != std::string_view::npos;
    if (has_port) port_text = authority.substr(colon + 1);
    if (server.host.empty()) return Problem("it names no host");
    if (!IsHostName(server.host)) return Problem("its host is neither a name nor an IP address");
  }
  server.port = kDefaultProxyPort;
  if (has_port && !port_text.empty()) {
    const std::optional<std::uint16_t> port = ReadPort(port_text);
    if (!port) return Problem("its port is not a number from 1 to 65535");
    server.port = *port;
  }
  return {std::move(server), {}};
}

// A no_proxy entry's port matches when it names none or the target's.
bool PortMatches(std::string_view entry_port, bool has_port, std::uint16_t port) {
  if (!has_port) return true;
  const std::optional<std::uint16_t> read = ReadPort(entry_port);
  return read && *read == port;
}

// Whether one trimmed, lower-case no_proxy entry matches host (lower case, no trailing dot),
// whose address host_address is when host is one.
bool EntryMatches(std::string_view entry, std::string_view host,
                  const std::optional<IpAddress>& host_address, std::uint16_t port) {
  if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    const std::optional<IpAddress> network = ReadIpAddress(entry.substr(0, slash));
    const std::string_view bits = entry.substr(slash + 1);
    if (!network || !IsDigits(bits) || bits.size() > 3 || !host_address) return false;
    std::size_t prefix_bits = 0;
    for (const char c : bits) prefix_bits = prefix_bits * 10 + static_cast<std::size_t>(c - '0');
    return InNetwork(*host_address, *network, prefix_bits);
  }
  std::string_view name = entry;
  std::string_view entry_port;
  bool has_port = false;
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    name = entry.substr(1, close - 1);
    const std::string_view rest = entry.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    has_port = !rest.empty();
    if (has_port) entry_port = rest.substr(1);
  } else if (const std::size_t colon = entry.find(':');
             colon != std::string_view::npos && entry.find(':', colon + 1) == entry.npos) {
    name = entry.substr(0, colon);
    entry_port = entry.substr(colon + 1);
    has_port = true;
  }
  if (!PortMatches(entry_port, has_port, port)) return false;
  if (const std::optional<IpAddress> address = ReadIpAddress(name)) {
    return host_address == address;
  }
  if (name.starts_with("*.")) name.remove_prefix(2);
  if (name.starts_with('.')) name.remove_prefix(1);
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > host.size()) return false;
  if (!host.ends_with(name)) return false;
  return name.size() == host.size() || host[host.size() - name.size() - 1] == '.';
}

// The value of the first of names that is set and not empty, with its name.
struct FoundVariable {
  std::string_view name;
  std::string value;
};
std::optional<FoundVariable> FirstSet(const EnvironmentLookup& environment,
                                      std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return FoundVariable{name, std::move(*value)};
  }
  return std::nullopt;
}

}  // namespace

ProxyValue ReadProxyValue(std::string_view value) {
  std::string_view rest = value;
  if (const std::size_t scheme_end = rest.find("://");
      scheme_end != std::string_view::npos && IsScheme(rest.substr(0, scheme_end))) {
    if (std::optional<std::string> problem = SchemeProblem(rest.substr(0, scheme_end))) {
      return Problem(std::move(*problem));
    }
    rest.remove_prefix(scheme_end + 3);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::optional<ProxyCredentials> credentials;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_information = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (!user_information.empty()) {
      const std::size_t colon = user_information.find(':');
      const std::optional<std::string> user = PercentDecoded(user_information.substr(0, colon));
      const std::optional<std::string> password =
          colon == std::string_view::npos ? std::string()
                                          : PercentDecoded(user_information.substr(colon + 1));
      if (!user || !password) {
        return Problem("its user name or password holds a % without two hexadecimal digits");
      }
      credentials = ProxyCredentials{*user, *password};
    }
  }
  ProxyValue read = ReadHostAndPort(authority);
  if (read.server) read.server->credentials = std::move(credentials);
  return read;
}

bool BypassesProxy(std::string_view no_proxy, std::string_view host, std::uint16_t port) {
  std::string target = LowerCase(host);
  if (target.ends_with('.')) target.pop_back();
  const std::optional<IpAddress> target_address = ReadIpAddress(target);
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    const std::string entry = LowerCase(Trimmed(no_proxy.substr(0, comma)));
    no_proxy.remove_prefix(comma == std::string_view::npos ? no_proxy.size() : comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && EntryMatches(entry, target, target_address, port)) return true;
  }
  return false;
}

ProxyChoice ChooseProxy(const EnvironmentLookup& environment, ProxiedScheme scheme,
                        std::string_view host, std::uint16_t port) {
  const std::optional<std::string> request_method = environment("REQUEST_METHOD");
  const bool cgi = request_method && !request_method->empty();
  std::optional<FoundVariable> found;
  if (scheme == ProxiedScheme::kHttps) {
    found = FirstSet(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  } else if (cgi) {
    found = FirstSet(environment, {"http_proxy", "all_proxy", "ALL_PROXY"});
  } else {
    found = FirstSet(environment, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  }
  if (!found) return {};
  if (const std::optional<FoundVariable> no_proxy = FirstSet(environment, {"no_proxy", "NO_PROXY"});
      no_proxy && BypassesProxy(no_proxy->value, host, port)) {
    return {};
  }
  ProxyValue read = ReadProxyValue(found->value);
  return {std::move(read.server), std::string(found->name), std::move(read.problem)};
}

namespace {

// Splits text at any of separators, giving its entries that are not empty.
std::vector<std::string_view> Entries(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> entries;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(separators);
    if (end != 0) entries.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

// True when text matches pattern, where "*" stands for any run of characters; both lower case.
bool WildcardMatches(std::string_view pattern, std::string_view text) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  const std::string_view rest = pattern.substr(star + 1);
  for (std::size_t from = star; from <= text.size(); ++from) {
    if (WildcardMatches(rest, text.substr(from))) return true;
  }
  return false;
}

bool SystemBypasses(std::string_view bypass, std::string_view host) {
  const std::string target = LowerCase(host);
  for (const std::string_view entry : Entries(bypass, "; \t\r\n")) {
    const std::string pattern = LowerCase(entry);
    if (pattern == "<local>" ? target.find('.') == std::string::npos
                             : WildcardMatches(pattern, target)) {
      return true;
    }
  }
  return false;
}

std::string ProxyName(const ProxyServer& server) {
  return Authority(server.host, server.port);
}

}  // namespace

ProxyChoice ChooseSystemProxy(const SystemProxySetting& setting, ProxiedScheme scheme,
                              std::string_view host) {
  const std::string_view wanted = scheme == ProxiedScheme::kHttps ? "https" : "http";
  std::optional<std::string_view> own;
  std::optional<std::string_view> every;
  bool socks = false;
  for (const std::string_view entry : Entries(setting.proxies, "; \t\r\n")) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!every) every = entry;
      continue;
    }
    const std::string_view kind = entry.substr(0, equals);
    if (SameIgnoringCase(kind, wanted) && !own) own = entry.substr(equals + 1);
    socks = socks || SameIgnoringCase(kind, "socks");
  }
  const std::optional<std::string_view> value = own ? own : every;
  if (!value && !socks) return {};
  if (SystemBypasses(setting.bypass, host)) return {};
  if (!value)
    return {std::nullopt, std::string(kSystemProxySettingName), "a SOCKS proxy is not supported"};
  ProxyValue read = ReadProxyValue(*value);
  return {std::move(read.server), std::string(kSystemProxySettingName), std::move(read.problem)};
}

RunProxies ChooseRunProxies(const EnvironmentLookup& environment,
                            const SystemProxyReader& read_system, std::string_view host) {
  constexpr std::uint16_t kHttpPort = 80;
  constexpr std::uint16_t kHttpsPort = 443;
  const bool any_variable = FirstSet(environment, {"http_proxy", "HTTP_PROXY", "https_proxy",
                                                   "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                .has_value();
  const std::optional<SystemProxySetting> system = any_variable ? std::nullopt : read_system();
  RunProxies proxies;
  if (!system) {
    proxies.http = ChooseProxy(environment, ProxiedScheme::kHttp, host, kHttpPort);
    proxies.https = ChooseProxy(environment, ProxiedScheme::kHttps, host, kHttpsPort);
    return proxies;
  }
  proxies.http = ChooseSystemProxy(*system, ProxiedScheme::kHttp, host);
  proxies.https = ChooseSystemProxy(*system, ProxiedScheme::kHttps, host);
  proxies.automatic_unread = system->automatic && !proxies.http.server && !proxies.https.server;
  return proxies;
}

std::string ProxyUseLine(const RunProxies& proxies) {
  const std::optional<ProxyServer>& http = proxies.http.server;
  const std::optional<ProxyServer>& https = proxies.https.server;
  if (!http && !https) return {};
  if (!http || !https) {
    const ProxyChoice& used = http ? proxies.http : proxies.https;
    return "Using the proxy " + ProxyName(*used.server) + " (" + used.variable + ")";
  }
  if (ProxyName(*http) != ProxyName(*https)) {
    return "Using the proxies " + ProxyName(*http) + " (" + proxies.http.variable + ") and " +
           ProxyName(*https) + " (" + proxies.https.variable + ")";
  }
  const std::string variables = proxies.http.variable == proxies.https.variable
                                    ? proxies.http.variable
                                    : proxies.http.variable + ", " + proxies.https.variable;
  return "Using the proxy " + ProxyName(*http) + " (" + variables + ")";
}
