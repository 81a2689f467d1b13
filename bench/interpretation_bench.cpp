// How the reading of a list page grows with its size: it must stay linear, one pass over the
// page, however many links it holds.

#include <benchmark/benchmark.h>

#include "citylist/geo_page_interpretation.h"

namespace {

class DiscardingConsole final : public ConsoleOutput {
 public:
  void WriteText(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
  void WriteLineEnd() override {}
  void EraseCurrentLine() override {}
};

std::string ListPage(std::int64_t links) {
  std::string page =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body><div id=\"list\">\n<ul>\n";
  for (std::int64_t i = 0; i < links; ++i) {
    page += "<li><a href=\"https://city" + std::to_string(i) +
            ".craigslist.org/\"><b>new york &amp; new jersey</b></a></li>\n";
  }
  return page + "</ul>\n</div></body></html>\n";
}

void BM_InterpretListPage(benchmark::State& state) {
  const std::string page = ListPage(state.range(0));
  DiscardingConsole console;
  for (auto _ : state) {
    CityListText list = StartCityList();
    InterpretGeoPage("US", "United States", page, list, console);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_InterpretListPage)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
