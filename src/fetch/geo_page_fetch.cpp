#include "fetch/geo_page_fetch.h"

#include "fetch/page_connection.h"

namespace {
constexpr std::uint16_t kHttpPort = 80;
constexpr std::int32_t kConnectionTimeout = 5500;
constexpr std::size_t kReceiveChunkBytes = 4096;
}  // namespace

std::array<std::string, 5> GeoPageRequestLines(std::string_view host, std::string_view path) {
  return {
      "GET " + std::string(path) + " HTTP/1.0\r\n",
      "Host: " + std::string(host) + "\r\n",
      "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows NT)\r\n",
      "Accept-Language: en-us\r\n",
      "\r\n",
  };
}

ResponseText FetchPage(std::string_view host, std::string_view path, std::uint16_t port,
                       std::int32_t timeout, std::size_t max_bytes) {
  PageConnection connection = OpenPageConnection(host, port, timeout);
  for (const std::string& line : GeoPageRequestLines(host, path)) SendPageText(connection, line);
  ResponseText response;
  for (;;) {
    std::string chunk = ReceivePageChunk(connection, kReceiveChunkBytes);
    if (chunk.empty()) break;
    response += chunk;
    if (response.size() >= max_bytes) {
      response.resize(max_bytes);
      break;
    }
  }
  ClosePageConnection(connection);
  return response;
}

ResponseText FetchGeoPage(std::string_view host, std::string_view path) {
  return FetchPage(host, path, kHttpPort, kConnectionTimeout);
}
