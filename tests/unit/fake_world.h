#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "run/run_driver.h"

// The run's outside world for tests: a console that records every write, pages answered from a
// script, a city list file that keeps what it was given, and pauses that only count, beside a
// clock that stands still.

class FakeConsole final : public Console {
 public:
  std::string key = "y";
  std::string text;                 // everything written; an erased line shows as <erase>
  std::vector<std::string> writes;  // each write on its own
  std::string error_text;           // everything written to standard error

  void WriteText(std::string_view bytes) override {
    text += bytes;
    writes.emplace_back(bytes);
  }
  void WriteErrorText(std::string_view bytes) override { error_text += bytes; }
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
  std::error_code check_result;
  int checks = 0;
  std::error_code CheckWritable() override {
    ++checks;
    return check_result;
  }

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
  std::chrono::sys_seconds now{std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}};
  std::chrono::sys_seconds Now() override { return now; }
};

/// The settings of a run that asks first, shows its progress and writes CLcitylist.csv.
inline RunSettings TestSettings() {
  RunSettings settings;
  settings.geo_host = "geo.example.test";
  settings.file_name = "CLcitylist.csv";
  return settings;
}

struct FakeWorld {
  FakeConsole console;
  ScriptedPages pages;
  FakeCityListFile file;
  CountedPause pause;

  int Run(const RunSettings& settings = TestSettings()) {
    return RunProgram({console, pages, file, pause}, settings);
  }
};
