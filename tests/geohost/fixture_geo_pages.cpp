#include "fixture_geo_pages.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ListPage(const std::vector<FixtureSite>& sites) {
  std::string body =
      "<!DOCTYPE html>\n<html>\n<head>\n<title>craigslist geo</title>\n</head>\n<body>\n"
      "<header><a href=\"https://www.craigslist.org/about/\">about craigslist</a></header>\n"
      "<div id=\"list\">\n<ul>\n";
  for (const FixtureSite& site : sites) {
    body +=
        "<li><a href=\"" + EscapeHtml(site.url) + "/\">" + EscapeHtml(site.city) + "</a></li>\n";
  }
  body += "</ul>\n</div>\n</body>\n</html>\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Today's form: the sites in lists of at most kSitesPerList under one container, every fifth
// name in bold as the host shows its larger sites, links without a trailing slash, navigation
// and a footer around them, and a script whose texts hold words of other answers.
std::string SiteListPage(const std::vector<FixtureSite>& sites) {
  constexpr std::size_t kSitesPerList = 12;
  std::string body =
      "<!DOCTYPE html>\n<html>\n<head>\n<title>craigslist: site list</title>\n"
      "<script>var messages = {missing: \"404 Not Found\", moved: \"302 Found\"};</script>\n"
      "</head>\n<body>\n<nav><a href=\"https://www.craigslist.org/about/\">about</a> "
      "<a href=\"https://www.craigslist.org/about/sites\">all sites</a></nav>\n"
      "<div class=\"geo-site-list-container\">\n";
  for (std::size_t first = 0; first < sites.size(); first += kSitesPerList) {
    const std::size_t end = std::min(first + kSitesPerList, sites.size());
    body += "<h4>region " + std::to_string(first / kSitesPerList + 1) +
            "</h4>\n<ul class=\"height" + std::to_string(end - first) + " geo-site-list\">\n";
    for (std::size_t i = first; i < end; ++i) {
      const std::string name = EscapeHtml(sites[i].city);
      body += "<li><a href=\"" + EscapeHtml(sites[i].url) + "\">" +
              (i % 5 == 0 ? "<b>" + name + "</b>" : name) + "</a></li>\n";
    }
    body += "</ul>\n";
  }
  body +=
      "</div>\n<footer><a href=\"https://www.craigslist.org/about/help/\">help</a></footer>\n"
      "</body>\n</html>\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

bool ServesSiteLists(std::string_view code) {
  return code == "CA" || code == "DE" || code == "US";
}

FixtureSites LoadFixtureSites(const std::string& path) {
  FixtureSites sites;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code;
    FixtureSite site;
    if (std::getline(fields, code, '\t') && std::getline(fields, site.city, '\t') &&
        std::getline(fields, site.url)) {
      sites[code].push_back(site);
    }
  }
  return sites;
}

std::string FixtureSitesPath() {
  return QUINDRALOTEX_FIXTURE_DIR "/sites.tsv";
}

std::string GeoPageAnswerForCountry(std::string_view code, const std::vector<FixtureSite>& sites) {
  if (sites.empty()) {
    const std::string body = "<html><body><h1>Not Found</h1></body></html>\n";
    return "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  if (sites.size() == 1) {
    return "HTTP/1.1 302 Found\r\nLocation: " + sites[0].url + "/\r\nContent-Length: 0\r\n\r\n";
  }
  return ServesSiteLists(code) ? SiteListPage(sites) : ListPage(sites);
}

std::string MoveToHttpsAnswer(std::string_view host, std::string_view path, int status) {
  const char* reason = status == 301   ? "Moved Permanently"
                       : status == 302 ? "Found"
                       : status == 303 ? "See Other"
                       : status == 307 ? "Temporary Redirect"
                                       : "Permanent Redirect";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nServer: test\r\nLocation: https://" + std::string(host) + std::string(path) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string RequestPath(std::string_view request) {
  const std::size_t begin = request.find(' ');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = request.find(' ', begin + 1);
  return std::string(
      request.substr(begin + 1, end == std::string_view::npos ? end : end - begin - 1));
}

std::string CountryCodeOfPath(std::string_view path) {
  constexpr std::string_view kPrefix = "/iso/";
  if (!path.starts_with(kPrefix)) return {};
  std::string code(path.substr(kPrefix.size()));
  for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return code;
}

std::string GeoPageAnswerForPath(const FixtureSites& sites, std::string_view path) {
  const std::string code = CountryCodeOfPath(path);
  auto found = sites.find(code);
  return GeoPageAnswerForCountry(code,
                                 found == sites.end() ? std::vector<FixtureSite>{} : found->second);
}
