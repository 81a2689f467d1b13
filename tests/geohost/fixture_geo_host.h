#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixture_geo_pages.h"
#include "test_geo_host.h"

/// An answer that a country gets before its page: its bytes, sent as the host sends a page (the
/// connection kept where it can be), or a reply as given, which also says how the connection
/// goes on.
struct FirstAnswer {
  FirstAnswer(std::string bytes) : reply(HostReply::Answer(std::move(bytes))) {}
  FirstAnswer(const char* bytes) : FirstAnswer(std::string(bytes)) {}
  FirstAnswer(HostReply given) : reply(std::move(given)), as_given(true) {}

  HostReply reply;
  bool as_given = false;
};

/// Answers that a country gets before its page, one per attempt, by upper-case country code.
using FirstAnswers = std::map<std::string, std::vector<FirstAnswer>>;

/// n answers too short to be a page: nothing at all, or a complete answer under 50 bytes, in
/// turn.
std::vector<FirstAnswer> ShortAnswers(int n);

/// A test geo host answering every country from the fixture data, as the real host would, except
/// that some countries get other answers first. With a stream maker it serves through that
/// (TLS, say; see tls_test_geo_host.h). It keeps a connection after an HTTP/1.1 request whose
/// answer is HTTP/1.1 with a Content-Length and without "Connection: close".
class FixtureGeoHost {
 public:
  explicit FixtureGeoHost(FirstAnswers first_answers, std::uint16_t port = 80,
                          HostStreamMaker make_stream = {},
                          const std::string& address = "127.0.0.1");

  const FixtureSites& sites() const { return sites_; }
  /// What the connections that have ended received, in the order they were accepted.
  std::vector<ReceivedRequest> Requests() { return host_.Requests(); }
  /// Waits until n connections have ended; false when timeout passes first.
  bool WaitForConnections(std::size_t n, std::chrono::milliseconds timeout) {
    return host_.WaitForConnections(n, timeout);
  }

 private:
  HostReply Answer(const std::string& request);

  FixtureSites sites_;
  FirstAnswers first_answers_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> attempts_;
  TestGeoHost host_;  // last: it calls Answer until it is gone
};
