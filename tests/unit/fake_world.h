#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "run/run_driver.h"

// The run's outside world for tests: a console that records every write, pages answered from a
// script, a city list file that keeps what it was given, and pauses that only count.

class FakeConsole final : public Console {
 public:
  std::string key = "y";
  std::string text;                 // everything written; an erased line shows as <erase>
  std::vector<std::string> writes;  // each write on its own

  void WriteText(std::string_view bytes) override {
    text += bytes;
    writes.emplace_back(bytes);
  }
  void EraseCurrentLine() override {
    text += "<erase>";
    writes.emplace_back("<erase>");
  }
  int keys_read = 0;
  std::string WaitForKey() override {
    ++keys_read;
    return key;
  }
};

/// Answers each path from its script, one answer per fetch; a path without (more) script gets
/// the host's page for a country without sites.
class ScriptedPages final : public PageSource {
 public:
  static constexpr std::string_view kNotFoundPage =
      "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<h1>Not Found</h1>\n";

  /// Each path's answers, in the order they are given.
  std::map<std::string, std::deque<GeoPageAnswer>, std::less<>> script;
  std::vector<std::string> fetched;  // host and path of every fetch

  /// Plain answers that hold these texts.
  void Answer(const std::string& path, std::initializer_list<ResponseText> texts) {
    for (const ResponseText& text : texts) script[path].push_back({.text = text});
  }
  /// Whole answers, flags and all.
  void Answer(const std::string& path, std::initializer_list<GeoPageAnswer> answers) {
    script[path].insert(script[path].end(), answers);
  }
  GeoPageAnswer FetchGeoPage(std::string_view host, std::string_view path) override {
    fetched.push_back(std::string(host) + std::string(path));
    auto found = script.find(path);
    if (found == script.end() || found->second.empty()) return {.text = std::string(kNotFoundPage)};
    GeoPageAnswer answer = std::move(found->second.front());
    found->second.pop_front();
    return answer;
  }
};

class FakeCityListFile final : public CityListFile {
 public:
  std::error_code result;
  std::vector<CityListText> written;
  std::error_code WriteCityList(const CityListText& city_list) override {
    written.push_back(city_list);
    return result;
  }
};

class CountedPause final : public RetryPause {
 public:
  std::vector<std::uint32_t> pauses;
  void Pause(std::uint32_t milliseconds) override { pauses.push_back(milliseconds); }
};

struct FakeWorld {
  FakeConsole console;
  ScriptedPages pages;
  FakeCityListFile file;
  CountedPause pause;

  int Run(RunSettings settings = {.geo_host = "geo.example.test"}) {
    return RunProgram({console, pages, file, pause}, settings);
  }
};
