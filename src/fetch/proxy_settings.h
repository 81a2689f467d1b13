#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The proxy that the environment names for a request, read as curl, wget and Go read it: the
// proxy variables of the request's scheme, the names that no_proxy exempts, and the proxy's
// address with its credentials. Pure and portable: the environment comes as a lookup, and no
// name is ever looked up to match an address.

/// The value of the environment variable name, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The scheme of a request that may go through a proxy.
enum class ProxiedScheme { kHttp, kHttps };

/// A user name and password, as sent: percent-decoded.
struct ProxyCredentials {
  std::string user;
  std::string password;
  friend bool operator==(const ProxyCredentials&, const ProxyCredentials&) = default;
};

/// An HTTP proxy.
struct ProxyServer {
  std::string host;  // a name or an IP address, as written; an IPv6 address without brackets
  std::uint16_t port = 80;
  std::optional<ProxyCredentials> credentials;
  friend bool operator==(const ProxyServer&, const ProxyServer&) = default;
};

/// What a proxy variable's value names: the proxy, or why it cannot be used.
struct ProxyValue {
  std::optional<ProxyServer> server;  // set when the value can be used
  std::string problem;                // otherwise, why not: a few words that never quote it
};

/// Reads value as a proxy: an optional "http://" (letters in any case), an optional
/// "user:password@" (each part percent-decoded; ":password" may be left out), a host name, an
/// IPv4 address or an IPv6 address in brackets, an optional ":" and port (80 when there is none
/// or it is empty), then an optional path, which is ignored. Any other scheme, and a value that
/// does not read so, gives no server and the problem: an HTTPS or a SOCKS proxy, an unknown
/// scheme, no host, a host that is no name or address, an IPv6 address without brackets, a
/// port out of 1 to 65535, a "%" without two hexadecimal digits after it. The problem never
/// holds the value, which may hold a password.
ProxyValue ReadProxyValue(std::string_view value);

/// True when no_proxy exempts host and port (the request's target) from the proxy. no_proxy is a
/// comma-separated list whose entries are trimmed of blanks and matched with letters in any case:
/// "*" matches every host; a name matches itself and every name that ends in "." and it, a
/// leading "." or "*." of the entry and a trailing "." of either being ignored; an IP address
/// matches that address written as the host, and an address with "/" and a prefix length every
/// address of that network written as the host; an entry with ":" and a port (an IPv6 address
/// in brackets) matches that port only. Empty and unreadable entries match nothing.
bool BypassesProxy(std::string_view no_proxy, std::string_view host, std::uint16_t port);

/// The proxy for a request of scheme to host and port, as the environment names it.
struct ProxyChoice {
  std::optional<ProxyServer> server;  // the proxy; nothing to connect directly (or on a problem)
  std::string variable;               // the variable that named it, when one did
  std::string problem;                // not empty: that variable cannot be used, and why
};

/// The proxy for a request of scheme to host and port. For kHttp the first of http_proxy,
/// HTTP_PROXY (passed over when REQUEST_METHOD is set, as a CGI program's environment may hold
/// one from the request's own Proxy header), all_proxy and ALL_PROXY that is set; for kHttps the
/// first of https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY, never http_proxy. An empty value
/// counts as not set. None when no variable is set or when no_proxy (else NO_PROXY) exempts the
/// target (see BypassesProxy); otherwise the variable's proxy (see ReadProxyValue), or its
/// problem.
ProxyChoice ChooseProxy(const EnvironmentLookup& environment, ProxiedScheme scheme,
                        std::string_view host, std::uint16_t port);

/// The user's own proxy setting where the system keeps one (Windows' Internet settings, as
/// WinHttpGetIEProxyConfigForCurrentUser gives them).
struct SystemProxySetting {
  /// The manual proxies: "host:port" for every scheme, or "scheme=host:port" entries separated
  /// by ";" or blanks ("http=a:8080;https=b:8443;socks=c:1080"); empty for none.
  std::string proxies;
  /// The hosts reached directly, separated by ";" or blanks: patterns where "*" stands for any
  /// run of characters, letters in any case, and "<local>" for every name without a dot.
  std::string bypass;
  /// The system finds its proxy automatically (a setup script or automatic detection), which
  /// this tool does not do.
  bool automatic = false;
};

/// What ProxyChoice::variable says of a proxy from the system's setting.
inline constexpr std::string_view kSystemProxySettingName = "the system's proxy setting";

/// The proxy that setting names for a request of scheme to host: the entry of the
/// scheme, else the one for every scheme, read as ReadProxyValue reads a variable; none when
/// setting.bypass exempts host or no entry serves the scheme. A SOCKS entry alone is a problem,
/// since the system would use it. The variable is kSystemProxySettingName.
ProxyChoice ChooseSystemProxy(const SystemProxySetting& setting, ProxiedScheme scheme,
                              std::string_view host);

/// The proxies of a run, read once at its start for its host: one for plain HTTP (port 80) and
/// one for HTTPS (port 443).
struct RunProxies {
  ProxyChoice http;
  ProxyChoice https;
  /// No proxy is used, and the system would have found one automatically, which this tool
  /// does not do: a failed run says so.
  bool automatic_unread = false;
};

/// Reads the system's proxy setting: nothing when it has none.
using SystemProxyReader = std::function<std::optional<SystemProxySetting>()>;

/// The proxies for host as ChooseProxy reads environment; when no proxy variable is set at all
/// (http_proxy, https_proxy, all_proxy, in either case) and the system has a setting, as
/// ChooseSystemProxy reads that. read_system is called only when no proxy variable is set.
RunProxies ChooseRunProxies(const EnvironmentLookup& environment,
                            const SystemProxyReader& read_system, std::string_view host);

/// The line that tells a run's proxies, without credentials: "Using the proxy proxy:3128
/// (https_proxy)"; one proxy for both schemes "(http_proxy, https_proxy)", or the variable
/// once; two proxies "Using the proxies a:3128 (http_proxy) and b:3128 (https_proxy)". Empty
/// when no proxy is used.
std::string ProxyUseLine(const RunProxies& proxies);
