// The memory one answer at the 64 MiB cap costs: its reading must hold no copy of the whole
// page per removed tag and no second page. Each benchmark runs in a process of its own
// (--benchmark_filter), since the peak resident memory is the process's.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "fetch/geo_page_fetch.h"
#include "pagereading/geo_page_reading.h"
#include "run/page_report.h"

namespace {

constexpr double kMebibyte = 1024.0 * 1024.0;

double PeakResidentMebibytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0 / kMebibyte;
}

// An answer of exactly the cap, made of links, built in place as the fetch fills its answer.
ResponseText CapSizedListPage() {
  ResponseText page;
  page.reserve(kMaxResponseBytes);
  page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<div id=\"list\">\n";
  for (std::size_t i = 0; page.size() < kMaxResponseBytes - 200; ++i) {
    page += "<li><a href=\"https://city";
    page += std::to_string(i);
    page += ".craigslist.org/\"><b>new york</b></a></li>\n";
  }
  page.resize(kMaxResponseBytes, ' ');
  return page;
}

// The answer is moved into the reading, as the run does.
void BM_ReadCapSizedPage(benchmark::State& state) {
  for (auto _ : state) {
    GeoPageReading reading = ReadGeoPage(CapSizedListPage());
    benchmark::DoNotOptimize(reading.subsites.size());
    state.counters["links"] = static_cast<double>(reading.subsites.size());
  }
  state.counters["peak_rss_MiB"] = PeakResidentMebibytes();
}
BENCHMARK(BM_ReadCapSizedPage)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reading, showing and recording it: what one such country costs the run.
void BM_ReadShowAndRecordCapSizedPage(benchmark::State& state) {
  DiscardingConsole console;
  for (auto _ : state) {
    CityListText list = StartCityList();
    {
      GeoPageReading reading = ReadGeoPage(CapSizedListPage());
      ShowGeoPage(reading, console);
      AppendGeoPageRecords(list, "US", "United States", reading);
    }
    state.counters["records_MiB"] = static_cast<double>(list.size()) / kMebibyte;
  }
  state.counters["peak_rss_MiB"] = PeakResidentMebibytes();
}
BENCHMARK(BM_ReadShowAndRecordCapSizedPage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
