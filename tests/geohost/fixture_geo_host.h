#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "fixture_geo_pages.h"
#include "test_geo_host.h"

/// A test geo host answering every country from the fixture data, as the real host would, except
/// that the first attempts for some countries get short answers: nothing at all, or a complete
/// answer too short to be a page, in turn.
class FixtureGeoHost {
 public:
  /// short_answers: how many attempts fail, by upper-case country code.
  explicit FixtureGeoHost(std::map<std::string, int> short_answers, std::uint16_t port = 80);

  const FixtureSites& sites() const { return sites_; }

 private:
  HostReply Answer(const std::string& request);

  FixtureSites sites_;
  std::map<std::string, int> short_answers_;
  std::mutex mutex_;
  std::map<std::string, int> attempts_;
  TestGeoHost host_;  // last: it calls Answer until it is gone
};
