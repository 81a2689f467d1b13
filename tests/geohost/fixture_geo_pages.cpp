#include "fixture_geo_pages.h"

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
  return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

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

std::string GeoPageAnswer(const std::vector<FixtureSite>& sites) {
  if (sites.empty()) {
    return "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n"
           "<html><body><h1>Not Found</h1></body></html>\n";
  }
  if (sites.size() == 1) {
    return "HTTP/1.0 302 Found\r\nLocation: " + sites[0].url +
           "/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  return ListPage(sites);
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
  auto found = sites.find(CountryCodeOfPath(path));
  return GeoPageAnswer(found == sites.end() ? std::vector<FixtureSite>{} : found->second);
}
