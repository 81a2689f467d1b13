// How the reading of a list page grows with its size: it must stay linear, one pass over the
// page, however many links it holds.

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "pagereading/geo_page_reading.h"
#include "run/page_report.h"

namespace {

// Reading, showing and recording one list page, as the run does for every country.
void BM_ListPage(benchmark::State& state) {
  const std::string page = BenchListPage(state.range(0));
  DiscardingConsole console;
  RunOutput output(console, false);
  for (auto _ : state) {
    const GeoPageReading reading = ReadGeoPage(page);
    ShowGeoPage(reading, output);
    CityListText list = StartCityList();
    AppendGeoPageRecords(list, "US", "United States", reading);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListPage)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
