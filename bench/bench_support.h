#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "run/run_world.h"

/// A console that takes the text and drops it.
class DiscardingConsole final : public Console {
 public:
  void WriteText(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
  void WriteErrorText(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
  void EraseCurrentLine() override {}
  std::string WaitForKey() override { return {}; }
};

/// A list page of the given number of links, each with bold text and a character reference, as
/// a busy geo page would have them.
inline std::string BenchListPage(std::int64_t links) {
  std::string page =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body><div id=\"list\">\n<ul>\n";
  for (std::int64_t i = 0; i < links; ++i) {
    page += "<li><a href=\"https://city" + std::to_string(i) +
            ".craigslist.org/\"><b>new york &amp; new jersey</b></a></li>\n";
  }
  return page + "</ul>\n</div></body></html>\n";
}
