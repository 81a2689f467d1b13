// The peak resident memory of the real tool, as built, in a whole run whose records reach the
// bound: the first three countries' pages fill the city list to just short of 256 MiB, then the
// fourth country's page is 64 MiB of the shortest links there are ("<a href=>", 9 bytes: the
// '<' that ends a link's text starts the next link), 7.4 million of them. The run must end at
// the records bound. Everything happens in private network and mount namespaces: the test geo
// host answers under the tool's own host name, on port 80 or, with --tls, moved to HTTPS on
// port 443 with a certificate of a CA that only this process's mount namespace trusts.
//
// With --chunked every page comes in the chunked coding (chunks of 4000 bytes), its head an
// HTTP/1.1 one that says so: the tool holds the decoded page, in room that never grows past the
// cap.
//
//   quindralotex_whole_run_memory [--tls] [--chunked]

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "citylist/city_list.h"
#include "fetch/geo_page_fetch.h"
#include "fixture_geo_pages.h"
#include "private_network.h"
#include "run/country_table.h"
#include "run/run_text.h"
#include "run/run_world.h"
#include "test_certificates.h"
#include "test_geo_host.h"
#include "tls_test_geo_host.h"

namespace {

constexpr std::string_view kListHead =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<div id=\"list\">";
constexpr std::string_view kShortestLink = "<a href=>";
constexpr std::string_view kNotFound = "HTTP/1.0 404 Not Found\r\n\r\nNot Found";
constexpr std::string_view kPrompt = "Continue? [y/N]";
constexpr std::string_view kBoundLine = "MiB of records -- aborting.";
constexpr int kFillingPages = 3;

std::string LinksPage(std::size_t links, std::size_t size = 0) {
  std::string page;
  page.reserve(std::max(size, kListHead.size() + links * kShortestLink.size()));
  page = kListHead;
  for (std::size_t i = 0; i < links; ++i) page += kShortestLink;
  if (size > page.size()) page.append(size - page.size(), ' ');
  return page;
}

// The page in the chunked coding, chunks of 4000 bytes, its head made an HTTP/1.1 one that says
// so.
std::string Chunked(const std::string& page) {
  constexpr std::size_t kChunk = 4000;
  const std::size_t body_start = page.find("\r\n\r\n") + 4;
  std::string coded =
      "HTTP/1.1" + page.substr(8, body_start - 10) + "Transfer-Encoding: chunked\r\n\r\n";
  coded.reserve(page.size() + page.size() / kChunk * 8 + 64);
  for (std::size_t at = body_start; at < page.size(); at += kChunk) {
    const std::size_t size = std::min(kChunk, page.size() - at);
    char size_line[16];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
    coded.append(size_line).append(page, at, size).append("\r\n");
  }
  return coded + "0\r\n\r\n";
}

struct RunPages {
  std::map<std::string, std::string> by_path;  // "/iso/ad" and so on
  std::size_t room_left = 0;                   // what the filling pages leave of the bound
};

RunPages MakeRunPages() {
  RunPages run;
  auto& pages = run.by_path;
  std::size_t room = kMaxCityListBytes - StartCityList().size();
  for (int n = 1; n <= kFillingPages + 1; ++n) {
    const std::string item = GetCountryItem(n);
    const std::string code = item.substr(0, 2);
    const std::string path = "/iso/" + LowerCase(code);
    if (n > kFillingPages) {
      const std::size_t links = (kMaxResponseBytes - kListHead.size()) / kShortestLink.size();
      pages[path] = LinksPage(links, kMaxResponseBytes);
      break;
    }
    // Each filling page takes its share of the room left, the last all of it that whole
    // records can take.
    const std::size_t record = CityRecordBytes(code, item.substr(3), "", "");
    const std::size_t links = room / static_cast<std::size_t>(kFillingPages + 1 - n) / record;
    room -= links * record;
    pages[path] = LinksPage(links);
  }
  run.room_left = room;
  return run;
}

struct ToolEnd {
  int status = -1;
  long peak_kib = 0;
  std::string last_output;
};

// Runs the tool on a pseudo-terminal in a directory of its own, answers y at the prompt and
// drops what it shows but its last bytes.
ToolEnd RunTool() {
  char directory[] = "/tmp/qx-whole-run-XXXXXX";
  if (!mkdtemp(directory)) std::exit(3);
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) std::exit(3);
  if (child == 0) {
    if (chdir(directory) != 0) _exit(126);
    execl(QUINDRALOTEX_BINARY, QUINDRALOTEX_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  ToolEnd end;
  std::string seen;
  bool answered = false;
  for (;;) {
    pollfd watch{master, POLLIN, 0};
    if (poll(&watch, 1, -1) < 0) continue;
    char buffer[65536];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // the tool has gone and its terminal with it
    seen.append(buffer, static_cast<std::size_t>(got));
    if (!answered && seen.find(kPrompt) != std::string::npos) {
      answered = write(master, "y", 1) == 1;
    }
    if (seen.size() > 8192) seen.erase(0, seen.size() - 4096);
  }
  rusage usage{};
  wait4(child, &end.status, 0, &usage);
  end.peak_kib = usage.ru_maxrss;
  end.last_output = seen;
  close(master);
  std::remove((std::string(directory) + "/CLcitylist.csv").c_str());
  rmdir(directory);
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  bool tls = false;
  bool chunked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--tls" && !tls) {
      tls = true;
    } else if (option == "--chunked" && !chunked) {
      chunked = true;
    } else {
      std::fprintf(stderr, "usage: %s [--tls] [--chunked]\n", argv[0]);
      return 2;
    }
  }
  const std::string host_name = QUINDRALOTEX_GEO_HOST;
  if (std::string error = EnterPrivateNetwork(host_name); !error.empty()) {
    std::fprintf(stderr, "no private network: %s\n", error.c_str());
    return 3;
  }
  RunPages run = MakeRunPages();
  if (chunked) {
    for (auto& [path, page] : run.by_path) page = Chunked(page);
  }
  auto answer = [&](const std::string& request, int) {
    const auto page = run.by_path.find(RequestPath(request));
    return HostReply::Answer(page == run.by_path.end() ? std::string(kNotFound) : page->second);
  };
  std::unique_ptr<TestGeoHost> plain;
  std::unique_ptr<TestGeoHost> secure;
  if (tls) {
    const KeyAndCertificate ca = MakeTestCa("Quindralotex whole-run benchmark CA");
    if (std::string error = TrustCaInThisMountNamespace(ca.certificate_pem); !error.empty()) {
      std::fprintf(stderr, "trusting the benchmark's CA: %s\n", error.c_str());
      return 3;
    }
    secure = std::make_unique<TestGeoHost>(answer, 443, "127.0.0.1",
                                           TlsStreamMaker(IssueServerCertificate(ca, {host_name})));
    plain = std::make_unique<TestGeoHost>(
        [&](const std::string& request, int) { return MoveToHttps(request, host_name); }, 80);
  } else {
    plain = std::make_unique<TestGeoHost>(answer, 80);
  }

  const ToolEnd end = RunTool();
  const bool at_bound = WIFEXITED(end.status) && WEXITSTATUS(end.status) == 1 &&
                        end.last_output.find(kBoundLine) != std::string::npos;
  std::printf(
      "%s%s: three pages fill the records to %zu bytes short of the bound, then 64 MiB of "
      "%zu links\n",
      tls ? "over TLS" : "plain HTTP", chunked ? ", chunked" : "", run.room_left,
      (kMaxResponseBytes - kListHead.size()) / kShortestLink.size());
  std::printf("tool peak resident memory: %.1f MiB (%ld KiB)%s\n",
              static_cast<double>(end.peak_kib) / 1024.0, end.peak_kib,
              at_bound ? "; ended at the records bound, exit code 1"
                       : "; DID NOT END AT THE RECORDS BOUND");
  return at_bound ? 0 : 1;
}
