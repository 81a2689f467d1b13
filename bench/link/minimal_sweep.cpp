#include "minimal_sweep.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "fetch/geo_page_fetch.h"
#include "run/country_table.h"
#include "run/run_text.h"

std::optional<sockaddr_in> LookUpOnce(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  address.sin_port = htons(port);
  return address;
}

std::vector<std::string> CountryPaths() {
  const int count = std::stoi(GetCountryItem(0));
  std::vector<std::string> paths;
  for (int index = 1; index <= count; ++index) {
    paths.push_back("/iso/" + LowerCase(GetCountryItem(index).substr(0, 2)));
  }
  return paths;
}

int SweepCountries(const std::string& host, std::uint16_t port, const PageExchange& exchange,
                   PageRequest request) {
  const std::optional<sockaddr_in> address = LookUpOnce(host, port);
  if (!address) {
    std::fprintf(stderr, "cannot look up %s\n", host.c_str());
    return 1;
  }
  const std::vector<std::string> paths = CountryPaths();
  std::size_t answers = 0;
  long long bytes = 0;
  for (const std::string& path : paths) {
    const long long got = exchange(*address, request(host, path));
    if (got > 0) {
      ++answers;
      bytes += got;
    }
  }
  std::printf("%zu answers of %zu, %lld bytes\n", answers, paths.size(), bytes);
  return answers == paths.size() ? 0 : 1;
}
