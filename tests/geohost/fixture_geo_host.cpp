#include "fixture_geo_host.h"

std::vector<FirstAnswer> ShortAnswers(int n) {
  std::vector<FirstAnswer> answers;
  for (int i = 0; i < n; ++i) answers.push_back(i % 2 ? "HTTP/1.0 503 Busy\r\n\r\n" : "");
  return answers;
}

FixtureGeoHost::FixtureGeoHost(FirstAnswers first_answers, std::uint16_t port,
                               HostStreamMaker make_stream, const std::string& address)
    : sites_(LoadFixtureSites(FixtureSitesPath())),
      first_answers_(std::move(first_answers)),
      host_([this](const std::string& request, int) { return Answer(request); }, port, address,
            std::move(make_stream)) {}

namespace {

// A host that keeps connections keeps one after an HTTP/1.1 request whose answer is HTTP/1.1
// with a length and without "Connection: close", and closes it after any other.
HostReply KeptIfItCanBe(const std::string& request, std::string answer) {
  const bool keep = request.find(" HTTP/1.1\r\n") != std::string::npos &&
                    answer.starts_with("HTTP/1.1 ") &&
                    answer.find("\r\nContent-Length: ") != std::string::npos &&
                    answer.find("\r\nConnection: close\r\n") == std::string::npos;
  HostReply reply = HostReply::Answer(std::move(answer));
  if (keep) reply.after = HostReply::After::kKeep;
  return reply;
}

}  // namespace

HostReply FixtureGeoHost::Answer(const std::string& request) {
  const std::string path = RequestPath(request);
  const std::string code = CountryCodeOfPath(path);
  std::lock_guard lock(mutex_);
  auto first = first_answers_.find(code);
  const std::size_t attempt = attempts_[code]++;
  if (first != first_answers_.end() && attempt < first->second.size()) {
    const FirstAnswer& answer = first->second[attempt];
    return answer.as_given ? answer.reply : KeptIfItCanBe(request, answer.reply.bytes);
  }
  return KeptIfItCanBe(request, GeoPageAnswerForPath(sites_, path));
}
