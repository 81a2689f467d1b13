#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

/// One regional subsite of the fixture data.
struct FixtureSite {
  std::string city;  // lower case, UTF-8, as the geo pages show it
  std::string url;   // without a trailing slash
};

/// The fixture's sites by upper-case country code, in the data's order.
using FixtureSites = std::map<std::string, std::vector<FixtureSite>, std::less<>>;

/// Reads the tab-separated fixture file (header code, city, url).
FixtureSites LoadFixtureSites(const std::string& path);

/// The path of the fixture file in the source tree.
std::string FixtureSitesPath();

/// True for the few countries whose list page has today's form (site lists, links without a
/// trailing slash); the others' list pages have the list marker (links with a trailing slash).
bool ServesSiteLists(std::string_view code);

/// The geo host's whole answer for a country, as the real host gives it: "404 Not Found" for a
/// country without sites, a "302 Found" redirect to the one site (its URL and "/"), or a list
/// page that names every site: after <div id="list">, or in <ul class="geo-site-list"> lists
/// for the countries that ServesSiteLists names.
std::string GeoPageAnswerForCountry(std::string_view code, const std::vector<FixtureSite>& sites);

/// The answer of a host that has moved to HTTPS: the status line of status (301 Moved
/// Permanently, 302 Found, ...) and a Location header that names path at https://host.
std::string MoveToHttpsAnswer(std::string_view host, std::string_view path, int status = 301);

/// The path in the first line of an HTTP request ("GET <path> HTTP/1.0").
std::string RequestPath(std::string_view request);

/// The upper-case country code of a path "/iso/<code>"; empty for any other path.
std::string CountryCodeOfPath(std::string_view path);

/// The answer for a request path "/iso/<code>"; any other path gets "404 Not Found".
std::string GeoPageAnswerForPath(const FixtureSites& sites, std::string_view path);
