// The memory one answer at the 64 MiB cap costs: its reading must hold no copy of the whole
// page per removed tag and no second page; and the memory of a whole run whose pages would
// build more records than the bound allows. Each benchmark runs in a process of its own
// (--benchmark_filter), since the peak resident memory is the process's.

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "fetch/geo_page_fetch.h"
#include "http/answer_framing.h"
#include "pagereading/geo_page_reading.h"
#include "run/country_table.h"
#include "run/large_blocks.h"
#include "run/page_report.h"
#include "run/run_driver.h"
#include "run/run_text.h"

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

// An answer whose text is exactly the cap, its body framed by its Content-Length or chunked, as
// the receiving gives it to the framer: in reads of 16 KiB, the coded answer never held whole.
void FrameCapSizedAnswer(AnswerFramer& framer, bool chunked) {
  constexpr std::size_t kRead = 16384;
  constexpr std::size_t kChunk = 4000;
  std::string line;  // the body's text, one link after another, taken kChunk bytes at a time
  while (line.size() < kChunk)
    line += "<li><a href=\"https://city.craigslist.org/\">city</a></li>\n";
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  // A length of eight digits, as the body's is.
  const std::string framing =
      chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: 12345678\r\n\r\n";
  const std::size_t body = kMaxResponseBytes - head.size() - framing.size();
  head += chunked ? framing : "Content-Length: " + std::to_string(body) + "\r\n\r\n";
  std::string pending = head;
  const auto take_reads = [&](bool all) {
    std::size_t at = 0;
    for (; at + kRead <= pending.size() || (all && at < pending.size()); at += kRead) {
      framer.Take(std::string_view(pending).substr(at, kRead));
    }
    pending.erase(0, at);
  };
  for (std::size_t sent = 0; sent < body;) {
    const std::size_t size = std::min(kChunk, body - sent);
    if (chunked) {
      char size_line[16];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
      pending += size_line;
    }
    pending.append(line, 0, size);
    if (chunked) pending += "\r\n";
    sent += size;
    take_reads(false);
  }
  if (chunked) pending += "0\r\n\r\n";
  take_reads(true);
}

// The framing of one answer at the cap, by its length (0) or chunked (1): the decoded text is
// held once, in room that never grows past the cap.
void BM_FrameCapSizedAnswer(benchmark::State& state) {
  const bool chunked = state.range(0) == 1;
  for (auto _ : state) {
    AnswerFramer framer(kMaxResponseBytes, AnswerFramer::Connection::kKept);
    FrameCapSizedAnswer(framer, chunked);
    if (framer.state() != AnswerFramer::State::kEnded ||
        framer.text().size() != kMaxResponseBytes) {
      state.SkipWithError("the answer did not end whole at the cap");
    }
    state.counters["text_MiB"] = static_cast<double>(framer.text().size()) / kMebibyte;
    state.counters["room_MiB"] = static_cast<double>(framer.text().capacity()) / kMebibyte;
    state.SetLabel(chunked ? "chunked" : "Content-Length");
  }
  state.counters["peak_rss_MiB"] = PeakResidentMebibytes();
}
BENCHMARK(BM_FrameCapSizedAnswer)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reading, showing and recording it: what one such country costs the run.
void BM_ReadShowAndRecordCapSizedPage(benchmark::State& state) {
  DiscardingConsole console;
  RunOutput output(console, false);
  for (auto _ : state) {
    CityListText list = StartCityList();
    {
      GeoPageReading reading = ReadGeoPage(CapSizedListPage());
      ShowGeoPage(reading, output);
      AppendGeoPageRecords(list, "US", "United States", reading);
    }
    state.counters["records_MiB"] = static_cast<double>(list.size()) / kMebibyte;
  }
  state.counters["peak_rss_MiB"] = PeakResidentMebibytes();
}
BENCHMARK(BM_ReadShowAndRecordCapSizedPage)->Iterations(1)->Unit(benchmark::kMillisecond);

// The page that builds the most records per byte: links of 10 bytes, each a record of an empty
// city and an empty address, which still carries the country's code and name.
constexpr std::string_view kMinimalLink = "<a href=><";
constexpr std::string_view kListHead =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<div id=\"list\">";

ResponseText MinimalLinksPage(std::size_t links) {
  ResponseText page;
  page.reserve(kListHead.size() + links * kMinimalLink.size());
  page = kListHead;
  for (std::size_t i = 0; i < links; ++i) page += kMinimalLink;
  return page;
}

constexpr std::size_t kCapLinks = (kMaxResponseBytes - kListHead.size()) / kMinimalLink.size();

// Answers the prompt with y, and keeps the last text written.
class YesConsole final : public Console {
 public:
  std::string last;
  void WriteText(std::string_view text) override { last = text; }
  void WriteErrorText(std::string_view text) override { last = text; }
  void EraseCurrentLine() override {}
  std::string WaitForKey() override { return "y"; }
};

class NoPause final : public RetryPause {
 public:
  void Pause(std::uint32_t) override {}
  std::chrono::sys_seconds Now() override { return {}; }
};

class UnwrittenFile final : public CityListFile {
 public:
  bool written = false;
  std::error_code CheckWritable() override { return {}; }
  std::error_code WriteCityList(const CityListText&) override {
    written = true;
    return {};
  }
};

// How the pages of a whole run come.
enum class RunPages {
  kAllAtTheCap,  // every country a minimal-link page at the cap
  kFilledFirst,  // every country before the one with the longest name as many minimal links as
                 // its records can take without passing the bound, so that the list is nearly
                 // full; then that country a minimal-link page at the cap
  kFilledThenOneLink,  // the same, but the last page is one link whose text fills the cap
};

class MinimalLinkPages final : public PageSource {
 public:
  explicit MinimalLinkPages(RunPages kind) : kind_(kind) {
    std::size_t longest = 0;
    for (std::int32_t n = 1; n <= 246; ++n) {
      const std::string item = GetCountryItem(n);
      if (item.size() - 3 > longest) {
        longest = item.size() - 3;
        longest_code_ = item.substr(0, 2);
      }
      names_[LowerCase(item.substr(0, 2))] = {item.substr(0, 2), item.substr(3)};
    }
  }

  std::string longest_code() const { return longest_code_; }

  GeoPageAnswer FetchGeoPage(std::string_view, std::string_view path) override {
    const auto& [code, name] = names_.at(std::string(path.substr(path.size() - 2)));
    GeoPageAnswer answer;
    if (kind_ == RunPages::kFilledThenOneLink && code == longest_code_) {
      // Built in the room of the cap, as the fetch fills its answer: a string assigned to it or
      // grown past its room would cost the run a second page that the tool never holds.
      answer.text.reserve(kMaxResponseBytes);
      answer.text += kListHead;
      answer.text += "<a href=x>";
      answer.text.resize(kMaxResponseBytes - 1, 'a');
      answer.text += '<';
      return answer;
    }
    std::size_t links = kCapLinks;
    const std::size_t record_bytes = CityRecordBytes(code, name, "", "");
    if (kind_ != RunPages::kAllAtTheCap && code != longest_code_) {
      links = std::min(links, room_ / record_bytes);
    }
    room_ -= std::min(room_, links * record_bytes);
    answer.text = MinimalLinksPage(links);
    return answer;
  }

 private:
  RunPages kind_;
  std::size_t room_ = kMaxCityListBytes - StartCityList().size();
  std::string longest_code_;
  std::map<std::string, std::pair<std::string, std::string>> names_;
};

// A whole run whose pages would build more records than the bound allows, and which ends at the
// bound: its peak resident memory is at most the list's bound and the reading of one page.
void BM_WholeRunToTheRecordsBound(benchmark::State& state) {
  ReturnLargeBlocksWhenFreed();  // as the tool does at its start
  const auto kind = static_cast<RunPages>(state.range(0));
  for (auto _ : state) {
    YesConsole console;
    MinimalLinkPages pages(kind);
    UnwrittenFile file;
    NoPause pause;
    const int exit_code = RunProgram({console, pages, file, pause},
                                     {.geo_host = "geo.test", .file_name = "CLcitylist.csv"});
    if (exit_code != kExitFailure || file.written ||
        console.last.find("MiB of records") == std::string::npos) {
      state.SkipWithError("the run did not end at the records bound");
    }
    const char* labels[] = {"every page minimal links at the cap",
                            "list filled, then minimal links at the cap for ",
                            "list filled, then one link of 64 MiB for "};
    state.SetLabel(labels[state.range(0)] +
                   (kind == RunPages::kAllAtTheCap ? std::string() : pages.longest_code()));
  }
  state.counters["peak_rss_MiB"] = PeakResidentMebibytes();
}
BENCHMARK(BM_WholeRunToTheRecordsBound)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
