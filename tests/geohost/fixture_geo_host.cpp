#include "fixture_geo_host.h"

FixtureGeoHost::FixtureGeoHost(std::map<std::string, int> short_answers, std::uint16_t port)
    : sites_(LoadFixtureSites(FixtureSitesPath())),
      short_answers_(std::move(short_answers)),
      host_([this](const std::string& request, int) { return Answer(request); }, port) {}

HostReply FixtureGeoHost::Answer(const std::string& request) {
  const std::string path = RequestPath(request);
  const std::string code = CountryCodeOfPath(path);
  std::lock_guard lock(mutex_);
  auto failing = short_answers_.find(code);
  if (failing != short_answers_.end() && attempts_[code]++ < failing->second) {
    return HostReply::Answer(attempts_[code] % 2 ? "" : "HTTP/1.0 503 Busy\r\n\r\n");
  }
  return HostReply::Answer(GeoPageAnswerForPath(sites_, path));
}
