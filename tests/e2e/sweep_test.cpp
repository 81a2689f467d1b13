// Whole runs of the real tool, its host name unchanged, against the test geo host answering
// from the fixture data: standard output to a file, the keyboard on a pseudo-terminal.

#include <signal.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "expected_console.h"
#include "fixture_geo_host.h"
#include "in_private_network.h"
#include "private_network.h"
#include "sweep_environment.h"
#include "terminal_session.h"

namespace {

using namespace std::chrono_literals;
using Row = std::vector<std::string>;

// The country table as listed independently of the tool, one item per line.
std::vector<std::string> CountryItems() {
  std::ifstream in(QUINDRALOTEX_COUNTRY_LISTING, std::ios::binary);
  std::vector<std::string> items;
  for (std::string line; std::getline(in, line);) items.push_back(line);
  return items;
}

std::string MixedCaseName(std::string name) {
  bool word_start = true;
  for (char& c : name) {
    auto byte = static_cast<unsigned char>(c);
    bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    if (letter) c = static_cast<char>(word_start ? std::toupper(byte) : std::tolower(byte));
    word_start = !letter && byte < 0x80;
  }
  return name;
}

struct ExpectedRun {
  std::string console;  // standard output, byte for byte
  std::vector<Row> rows;
  int erased_lines = 0;
};

// What a run shows and records, given how many attempts fail for which countries, which
// countries answer without a list (with the first line of that answer) and which answer with a
// redirect that names no usable target (with the target as shown), up to the country at which
// it stops (the whole table when none), and why its last attempt failed.
ExpectedRun ExpectRun(const FixtureSites& sites, const std::map<std::string, int>& failures,
                      const std::map<std::string, std::string>& without_list = {},
                      const std::map<std::string, std::string>& empty_redirects = {},
                      std::string_view last_attempt = "no answer") {
  ExpectedRun run{std::string(kBannerAndPrompt), {}, 0};
  std::vector<std::string> counted;  // in table order
  const std::vector<std::string> items = CountryItems();
  for (std::size_t n = 1; n <= items.size(); ++n) {
    const std::string code = items[n - 1].substr(0, 2);
    const std::string name = items[n - 1].substr(3);
    run.console += std::to_string(n) + "/246: " + name + "...";
    auto failed = failures.find(code);
    if (failed != failures.end()) run.console += std::string(std::min(failed->second, 5), '.');
    if (failed != failures.end() && failed->second >= 6) {
      run.console += "\r\n  Could not download http://" + std::string(kToolGeoHost) + "/iso/" +
                     static_cast<char>(std::tolower(code[0])) +
                     static_cast<char>(std::tolower(code[1])) +
                     "\r\n  Fatal Error: Internet connection problems -- aborting.\r\n"
                     "  Last attempt: " +
                     std::string(last_attempt) + "\r\n\r\n";
      return run;
    }
    auto found = sites.find(code);
    if (auto odd = without_list.find(code); odd != without_list.end()) {
      run.console += "\r\n   No list of subsites in this answer: " + odd->second + "\r\n";
      counted.push_back(code);
    } else if (auto empty = empty_redirects.find(code); empty != empty_redirects.end()) {
      run.console += "\r\n   Default redirects to " + empty->second + "\r\n";
      counted.push_back(code);
    } else if (found == sites.end()) {
      run.console += kEraseBlanks;
      ++run.erased_lines;
    } else if (found->second.size() == 1) {
      const std::string url = found->second[0].url + "/";
      run.console += "\r\n   Default redirects to " + url + "\r\n";
      run.rows.push_back({code, name, "Default", url});
    } else {
      // Today's list pages link to their sites without a trailing slash.
      const std::string slash = ServesSiteLists(code) ? "" : "/";
      run.console += "\r\n";
      for (const FixtureSite& site : found->second) {
        const std::string city = MixedCaseName(site.city);
        run.console += "   " + city + " at " + site.url + slash + "\r\n";
        run.rows.push_back({code, name, city, site.url + slash});
      }
    }
  }
  run.console += "\r\nDone\r\n";
  if (!counted.empty()) {
    run.console += "  Answers without a list of subsites: " + std::to_string(counted.size()) + " (";
    for (std::size_t i = 0; i < counted.size(); ++i) {
      run.console += counted[i] + (i + 1 == counted.size() ? ")\r\n" : ", ");
    }
  }
  run.console += run.rows.empty() && !counted.empty()
                     ? "  No subsites found: CLcitylist.csv was left as it was.\r\n\r\n"
                     : "Output written to CLcitylist.csv\r\n\r\n";
  return run;
}

// The console text with the line that gives the last attempt's cause emptied, the line kept.
std::string WithoutCause(std::string console) {
  constexpr std::string_view kCause = "\r\n  Last attempt: ";
  const std::size_t start = console.find(kCause);
  if (start == std::string::npos) return console;
  const std::size_t text = start + kCause.size();
  console.erase(text, console.find("\r\n", text) - text);
  return console;
}

// The file as a CSV reader outside this code base reads it (Python's csv module), each byte
// kept as it stands.
std::vector<Row> ReadCsvWithPython(const std::string& path) {
  const std::string command =
      "python3 -c 'import csv,sys\n"
      "with open(sys.argv[1], newline=\"\", encoding=\"latin-1\") as f:\n"
      "    for row in csv.reader(f, strict=True):\n"
      "        sys.stdout.buffer.write((\"\\x1f\".join(row) + \"\\x1e\").encode(\"latin-1\"))' " +
      path;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    text.append(buffer, got);
  if (pclose(pipe) != 0) return {};
  std::vector<Row> rows;
  Row row;
  std::string field;
  for (char c : text) {
    if (c == '\x1f' || c == '\x1e') {
      row.push_back(std::move(field));
      field.clear();
      if (c == '\x1e') rows.push_back(std::move(row)), row.clear();
    } else {
      field += c;
    }
  }
  return rows;
}

class Sweep : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }

  // Answers the prompt with "y" once it stands in out.txt, and waits for the end of the run.
  int RunTool(TerminalSession& tool) {
    EXPECT_TRUE(WaitForFile(dir_.File("out.txt"), kBannerAndPrompt, 10s));
    tool.Type("y");
    return tool.WaitForExit(180s);
  }

  // How a run started from a script ended: no terminal, and what it wrote to standard output and
  // standard error.
  struct ScriptRun {
    int status = -1;
    std::string out;
    std::string err;
  };

  // Runs the tool as a script would (in a new session without a terminal) in directory, its two
  // output streams going to files elsewhere, and waits for its end.
  ScriptRun RunFromScript(const std::string& directory, const std::vector<std::string>& arguments) {
    const ScratchDirectory streams;
    TerminalSession tool({.directory = directory,
                          .stdout_file = streams.File("out"),
                          .with_terminal = false,
                          .stderr_file = streams.File("err"),
                          .arguments = arguments});
    ScriptRun run;
    run.status = tool.WaitForExit(180s);
    run.out = ReadFile(streams.File("out"));
    run.err = ReadFile(streams.File("err"));
    return run;
  }

  ScratchDirectory dir_;
};

// The console text of a run, its closing line naming another place than CLcitylist.csv.
std::string ClosingNaming(std::string console, std::string_view name) {
  constexpr std::string_view kDefaultClosing = "Output written to CLcitylist.csv\r\n\r\n";
  EXPECT_TRUE(console.ends_with(kDefaultClosing));
  console.resize(console.size() - kDefaultClosing.size());
  return console + "Output written to " + std::string(name) + "\r\n\r\n";
}

// The host's own failures, answers long enough to be pages otherwise.
const std::string kBusy =
    "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 4\r\n\r\n<h1>Not Found</h1>";
const std::string kTooMany =
    "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 3\r\n\r\nslow down, please";

TEST_F(Sweep, CompletedRunWithRetriesWritesTheWholeCityList) {
  const std::map<std::string, int> failures = {{"AT", 1}, {"CA", 2}};
  FixtureGeoHost host({{"AT", ShortAnswers(1)}, {"CA", {kBusy, kBusy}}});
  TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
  const int status = RunTool(tool);
  EXPECT_TRUE(ExitedWith(status, 0)) << status;

  const ExpectedRun expected = ExpectRun(host.sites(), failures);
  EXPECT_EQ(ReadFile(dir_.File("out.txt")), expected.console);
  // Cursor moves go to the screen (standard error, a terminal here), never into the file. Under
  // Wine the terminal shows Wine's own drawing of the console instead.
  std::string carriage_returns;
  for (int i = 0; i < expected.erased_lines; ++i) carriage_returns += "\r\r";
  if (!ToolRunsUnderWine()) {
    EXPECT_EQ(tool.transcript(), carriage_returns);
  }

  const std::string csv = ReadFile(dir_.File("CLcitylist.csv"));
  EXPECT_TRUE(csv.starts_with("\"CountryCode\",\"CountryName\",\"CityName\",\"CityURL\"\r\n"));
  EXPECT_TRUE(csv.ends_with("\"\r\n"));
  std::vector<Row> rows = {{"CountryCode", "CountryName", "CityName", "CityURL"}};
  rows.insert(rows.end(), expected.rows.begin(), expected.rows.end());
  EXPECT_EQ(rows.size(), 1u + 689u);
  EXPECT_EQ(ReadCsvWithPython(dir_.File("CLcitylist.csv")), rows);
  // Canada, Germany and the United States answer with today's site lists, whose pages also hold
  // the words of other answers in a script.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const Row& row) { return ServesSiteLists(row[0]); }),
            53 + 15 + 398);
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      Row{"CA", "Canada", "Toronto", "https://toronto.craigslist.org"}),
            rows.end());
}

TEST_F(Sweep, SixFailuresEndTheRunAndLeaveTheEarlierFile) {
  const std::map<std::string, int> failures = {{"AR", 6}};
  FixtureGeoHost host({{"AR", std::vector<FirstAnswer>(6, kTooMany)}});
  WriteFile(dir_.File("CLcitylist.csv"), "earlier\r\n");
  TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
  const int status = RunTool(tool);
  EXPECT_TRUE(ExitedWith(status, 1)) << status;
  const std::string console = ReadFile(dir_.File("out.txt"));
  const std::string_view cause = "the host answered HTTP/1.1 429 Too Many Requests";
  EXPECT_EQ(console, ExpectRun(host.sites(), failures, {}, {}, cause).console);
  EXPECT_TRUE(
      console.ends_with("10/246: Argentina........\r\n"
                        "  Could not download http://geo.craigslist.org/iso/ar\r\n"
                        "  Fatal Error: Internet connection problems -- aborting.\r\n"
                        "  Last attempt: the host answered HTTP/1.1 429 Too Many Requests\r\n"
                        "\r\n"));
  EXPECT_EQ(ReadFile(dir_.File("CLcitylist.csv")), "earlier\r\n");
}

// The page as a host sends it chunked, in chunks of 100 bytes (its last one shorter), though the
// request was HTTP/1.0: the Content-Length line of its head gives way to Transfer-Encoding.
std::string Chunked(const std::string& page) {
  const std::size_t body_start = page.find("\r\n\r\n") + 4;
  std::string head = page.substr(0, body_start);
  const std::size_t length = head.find("Content-Length: ");
  head.replace(length, head.find("\r\n", length) - length, "Transfer-Encoding: chunked");
  std::string coded = head;
  for (std::size_t at = body_start; at < page.size(); at += 100) {
    const std::string chunk = page.substr(at, 100);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    coded += std::string(size) + "\r\n" + chunk + "\r\n";
  }
  return coded + "0\r\n\r\n";
}

// A head that a reset or a silence cut short is a failed attempt like any other, retried, and
// the country's records are all in the file; a chunked answer is decoded, however few hosts
// send one to an HTTP/1.0 request. (Under Wine a reset shows as the host's close, which ends the
// answer of an older host: that row is left out there.)
TEST_F(Sweep, HeadsCutShortAreRetriedAndChunkedAnswersDecoded) {
  const std::string half_head =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 300\r\nX-Pad: x";
  const FixtureSites sites = LoadFixtureSites(FixtureSitesPath());
  using After = HostReply::After;
  FirstAnswers first = {
      {"GB", {HostReply{half_head, After::kSilence}}},
      {"US", {HostReply::Answer(Chunked(GeoPageAnswerForCountry("US", sites.at("US"))))}},
  };
  std::map<std::string, int> failures = {{"GB", 1}};
  if (!ToolRunsUnderWine()) {
    first["MX"] = {HostReply{half_head, After::kReset, 0, 0ms, 50ms}};
    failures["MX"] = 1;
  }
  FixtureGeoHost host(first);
  TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
  const int status = RunTool(tool);
  EXPECT_TRUE(ExitedWith(status, 0)) << status;
  const ExpectedRun expected = ExpectRun(host.sites(), failures);
  EXPECT_EQ(ReadFile(dir_.File("out.txt")), expected.console);
  std::vector<Row> rows = {{"CountryCode", "CountryName", "CityName", "CityURL"}};
  rows.insert(rows.end(), expected.rows.begin(), expected.rows.end());
  EXPECT_EQ(rows.size(), 1u + 689u);
  EXPECT_EQ(ReadCsvWithPython(dir_.File("CLcitylist.csv")), rows);
}

// With a name server that never answers, each lookup is a failed attempt of one bound (not the
// resolver's 90 s), so the run reaches the fatal end after six of them and five pauses, about
// 52 s, and does not wait at its end for the lookups still pending.
TEST_F(Sweep, DeadNameServerEndsTheRunAfterSixBoundedLookups) {
  const auto name_server = StageOrSkip<SilentNameServer>();
  if (!name_server) return;
  WriteFile(dir_.File("CLcitylist.csv"), "earlier\r\n");
  TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
  ASSERT_TRUE(WaitForFile(dir_.File("out.txt"), kBannerAndPrompt, 10s));
  const auto start = std::chrono::steady_clock::now();
  tool.Type("y");
  const int status = tool.WaitForExit(120s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(ExitedWith(status, 1)) << status;
  // The cause is the connection's account, which the fetch's own tests check.
  EXPECT_EQ(WithoutCause(ReadFile(dir_.File("out.txt"))),
            WithoutCause(ExpectRun({}, {{"AD", 6}}).console));
  EXPECT_GE(elapsed, 6 * 5389120us + 5 * 4s);
  EXPECT_LT(elapsed, 6 * 5389120us + 5 * 4s + 10s);
  EXPECT_EQ(ReadFile(dir_.File("CLcitylist.csv")), "earlier\r\n");
}

TEST_F(Sweep, AnswersWithoutAListAreReportedAndTheRestIsWritten) {
  const std::map<std::string, std::string> without_list = {
      {"BO", "HTTP/1.0 301 Moved Permanently"},
      {"FR", "HTTP/1.1 403 Forbidden"},
      {"ZW", "HTTP/1.0 200 OK"},
  };
  FixtureGeoHost host({
      {"BO",
       {"HTTP/1.0 301 Moved Permanently\r\nLocation: https://geo.example.net/iso/bo\r\n\r\n"}},
      {"FR", {"HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<h1>Go away</h1>"}},
      {"ZW", {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<ul class=\"sites\"></ul>"}},
  });
  TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
  const int status = RunTool(tool);
  EXPECT_TRUE(ExitedWith(status, 2)) << status;

  const ExpectedRun expected = ExpectRun(host.sites(), {}, without_list);
  EXPECT_EQ(ReadFile(dir_.File("out.txt")), expected.console);
  std::vector<Row> rows = {{"CountryCode", "CountryName", "CityName", "CityURL"}};
  rows.insert(rows.end(), expected.rows.begin(), expected.rows.end());
  std::size_t lost = 0;
  for (const auto& [code, line] : without_list) {
    if (host.sites().contains(code)) lost += host.sites().at(code).size();
  }
  EXPECT_GT(lost, 1u);
  EXPECT_EQ(rows.size(), 1u + 689u - lost);
  EXPECT_EQ(ReadCsvWithPython(dir_.File("CLcitylist.csv")), rows);
}

// A host that answers every country in a way the tool cannot read (here: refusals, moves
// elsewhere, pages of another shape) must not cost the user the city list of an earlier run.
TEST_F(Sweep, RunWithoutAnyListLeavesTheEarlierFile) {
  const std::string answers[] = {
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<h1>Go away</h1>",
      "HTTP/1.0 301 Moved Permanently\r\nLocation: https://portal.example.net/\r\n\r\n",
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<ul class=\"sites\"></ul>",
  };
  FirstAnswers first;
  std::map<std::string, std::string> without_list;
  std::size_t n = 0;
  for (const std::string& item : CountryItems()) {
    const std::string& answer = answers[n++ % std::size(answers)];
    first[item.substr(0, 2)] = {answer};
    without_list[item.substr(0, 2)] = answer.substr(0, answer.find('\r'));
  }
  FixtureGeoHost host(first);
  const std::string earlier =
      "\"CountryCode\",\"CountryName\",\"CityName\",\"CityURL\"\r\n"
      "\"AR\",\"Argentina\",\"Default\",\"https://buenosaires.org/\"\r\n";
  WriteFile(dir_.File("CLcitylist.csv"), earlier);
  TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
  const int status = RunTool(tool);
  EXPECT_TRUE(ExitedWith(status, 2)) << status;

  const std::string console = ReadFile(dir_.File("out.txt"));
  EXPECT_EQ(console, ExpectRun(host.sites(), {}, without_list).console);
  EXPECT_TRUE(
      console.ends_with("ZM, ZW)\r\n"
                        "  No subsites found: CLcitylist.csv was left as it was.\r\n\r\n"));
  EXPECT_EQ(ReadFile(dir_.File("CLcitylist.csv")), earlier);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

// A redirect that names no subsite is no finding either, nor one whose target hides its host
// behind a user name: with every other country Not Found, the earlier file stays.
TEST_F(Sweep, RedirectWithoutAUsableTargetAmongMissingPagesLeavesTheEarlierFile) {
  const FixtureSites sites = LoadFixtureSites(FixtureSitesPath());
  FirstAnswers first;
  for (const auto& [code, country_sites] : sites) first[code] = {GeoPageAnswerForCountry(code, {})};
  first["BO"] = {"HTTP/1.0 302 Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
  const std::string hidden = "https://" + std::string(kToolGeoHost) + "@evil.example/iso/ca";
  first["CA"] = {"HTTP/1.0 302 Found\r\nLocation: " + hidden + "\r\nConnection: close\r\n\r\n"};
  FixtureGeoHost host(first);
  WriteFile(dir_.File("CLcitylist.csv"), "earlier\r\n");
  TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
  const int status = RunTool(tool);
  EXPECT_TRUE(ExitedWith(status, 2)) << status;

  FixtureSites none;
  const std::string console = ReadFile(dir_.File("out.txt"));
  EXPECT_EQ(console, ExpectRun(none, {}, {}, {{"BO", "/"}, {"CA", hidden + "/"}}).console);
  EXPECT_TRUE(
      console.ends_with("\r\nDone\r\n  Answers without a list of subsites: 2 (BO, CA)\r\n"
                        "  No subsites found: CLcitylist.csv was left as it was.\r\n\r\n"));
  EXPECT_EQ(ReadFile(dir_.File("CLcitylist.csv")), "earlier\r\n");
}

// The file is written where a symbolic link of that name leads, and the link stays; under Wine
// the Windows build sees the link as the file it leads to.
TEST_F(Sweep, CityListIsWrittenThroughALink) {
  FixtureGeoHost host({});
  std::filesystem::create_directory(dir_.File("elsewhere"));
  WriteFile(dir_.File("elsewhere/list.csv"), "earlier\r\n");
  std::filesystem::create_symlink("elsewhere/list.csv", dir_.File("CLcitylist.csv"));
  TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
  const int status = RunTool(tool);
  EXPECT_TRUE(ExitedWith(status, 0)) << status;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.File("CLcitylist.csv")));
  const std::string csv = ReadFile(dir_.File("elsewhere/list.csv"));
  EXPECT_TRUE(csv.starts_with("\"CountryCode\",\"CountryName\",\"CityName\",\"CityURL\"\r\n"));
  EXPECT_EQ(ReadCsvWithPython(dir_.File("elsewhere/list.csv")).size(), 1u + 689u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("elsewhere")), {}), 1);
}

// Run from a script: no terminal, no key, and the file named on the command line, here in
// another directory and through a link, with the guarantees of the default file.
TEST_F(Sweep, YesWithoutATerminalWritesTheNamedFile) {
  FixtureGeoHost host({});
  namespace fs = std::filesystem;
  fs::create_directory(dir_.File("work"));
  fs::create_directory(dir_.File("lists"));
  WriteFile(dir_.File("lists/cities.csv"), "earlier\r\n");
  fs::create_symlink("../lists/cities.csv", dir_.File("work/latest.csv"));
  const struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string shown;
    std::string written;  // the file that receives the list
  } cases[] = {
      {"into another directory",
       {"--yes", "-o", "../lists/new.csv"},
       "../lists/new.csv",
       "lists/new.csv"},
      {"through a link", {"--output=latest.csv", "-y"}, "latest.csv", "lists/cities.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TerminalSession tool({.directory = dir_.File("work"),
                          .stdout_file = dir_.File("out.txt"),
                          .with_terminal = false,
                          .stderr_file = dir_.File("err.txt"),
                          .arguments = c.arguments});
    const int status = tool.WaitForExit(180s);
    EXPECT_TRUE(ExitedWith(status, 0)) << status << ReadFile(dir_.File("err.txt"));
    std::string expected = ExpectRun(host.sites(), {}).console;
    constexpr std::string_view kDefaultClosing = "Output written to CLcitylist.csv\r\n\r\n";
    ASSERT_TRUE(expected.ends_with(kDefaultClosing));
    expected.resize(expected.size() - kDefaultClosing.size());
    EXPECT_EQ(ReadFile(dir_.File("out.txt")),
              expected + "Output written to " + c.shown + "\r\n\r\n");
    EXPECT_EQ(ReadFile(dir_.File("err.txt")), "");
    EXPECT_EQ(ReadCsvWithPython(dir_.File(c.written)).size(), 1u + 689u);
  }
  EXPECT_TRUE(fs::is_symlink(dir_.File("work/latest.csv")));
  // No temporary file left anywhere, and no default file made.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.File("lists")), {}), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.File("work")), {}), 1);
}

// Keys typed during the sweep are not echoed: the user does not see them, and the shell that
// reads the terminal after the tool must not get them, however the tool ends.
TEST_F(Sweep, KeysTypedDuringTheSweepAreDiscardedAtTheEnd) {
  if (ToolRunsUnderWine()) {
    GTEST_SKIP() << "Wine's console reads the terminal on its own account: the keys are in the "
                    "console's input queue, which the pseudo-terminal cannot show";
  }
  for (bool terminated : {false, true}) {
    SCOPED_TRACE(terminated ? "ended by SIGTERM" : "completed");
    // The first attempt fails, and the pause after it holds the sweep while the keys are typed.
    FixtureGeoHost host({{"AD", ShortAnswers(1)}});
    TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
    ASSERT_TRUE(WaitForFile(dir_.File("out.txt"), kBannerAndPrompt, 10s));
    tool.Type("y");
    ASSERT_TRUE(WaitForFile(dir_.File("out.txt"),
                            std::string(kBannerAndPrompt) + "1/246: Andorra....", 10s));
    const std::string_view keys = "echo PWNED\r";
    tool.Type(keys);
    ASSERT_TRUE(tool.WaitForUnreadInput(keys.size(), 5s));
    if (terminated) tool.Signal(SIGTERM);
    const int status = tool.WaitForExit(180s);
    EXPECT_TRUE(terminated ? EndedBy(status, SIGTERM) : ExitedWith(status, 0)) << status;
    EXPECT_EQ(tool.UnreadInput(), 0u);
  }
}

// A place the city list cannot go is found before the prompt: nothing is fetched, and the line
// that says why is the one a failed write at the end would show.
TEST_F(Sweep, FileThatCannotBeWrittenIsReportedBeforeAnyRequest) {
  FixtureGeoHost host({});
  std::filesystem::create_directory(dir_.File("CLcitylist.csv"));
  TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
  const int status = tool.WaitForExit(20s);
  EXPECT_TRUE(ExitedWith(status, 1)) << status;
  EXPECT_EQ(ReadFile(dir_.File("out.txt")),
            "  Could not write CLcitylist.csv: Is a directory\r\n\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("CLcitylist.csv")));
  EXPECT_TRUE(host.Requests().empty());
}

// From a script, the output file's directory missing or read-only: the run ends before any
// request, and leaves nothing behind.
TEST_F(Sweep, OutputIntoADirectoryThatTakesNoFileEndsBeforeAnyRequest) {
  namespace fs = std::filesystem;
  fs::create_directory(dir_.File("read-only"));
  const bool read_only_mounted =
      mount(dir_.File("read-only").c_str(), dir_.File("read-only").c_str(), nullptr, MS_BIND,
            nullptr) == 0 &&
      mount(nullptr, dir_.File("read-only").c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
            nullptr) == 0;
  ASSERT_TRUE(read_only_mounted) << std::strerror(errno);
  FixtureGeoHost host({});
  const struct Case {
    std::vector<std::string> arguments;
    std::string file;
    std::string reason;  // as Linux gives it
    bool quiet;
  } cases[] = {
      {{"-y", "-o", "missing/list.csv"}, "missing/list.csv", "No such file or directory", false},
      {{"-yqo", "missing/list.csv"}, "missing/list.csv", "No such file or directory", true},
      {{"--yes", "--output=read-only/list.csv"},
       "read-only/list.csv",
       "Read-only file system",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ScriptRun run = RunFromScript(dir_.path(), c.arguments);
    EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status;
    const std::string line = "  Could not write " + c.file + ": ";
    const std::string& shown = c.quiet ? run.err : run.out;
    EXPECT_EQ(c.quiet ? run.out : run.err, "");
    // Windows words its reasons its own way.
    if (ToolRunsUnderWine()) {
      EXPECT_TRUE(shown.starts_with(line)) << shown;
    } else {
      EXPECT_EQ(shown, line + c.reason + "\r\n" + (c.quiet ? "" : "\r\n"));
    }
  }
  EXPECT_TRUE(host.Requests().empty());
  EXPECT_TRUE(fs::is_empty(dir_.File("read-only")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 1);
  umount(dir_.File("read-only").c_str());
}

// Quiet and told yes, as from cron: standard output stays empty whatever happens, and what went
// wrong is on standard error, in the console's words.
TEST_F(Sweep, QuietRunWritesOnlyWhatWentWrongToStandardError) {
  const struct Case {
    const char* label;
    FirstAnswers answers;
    int exit_code;
    std::string err;
  } cases[] = {
      {"completed", {}, 0, ""},
      {"answers without a list",
       {{"BO",
         {"HTTP/1.0 301 Moved Permanently\r\nLocation: https://geo.example.net/iso/bo\r\n\r\n"}},
        {"ZW", {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<ul class=\"sites\"></ul>"}}},
       2,
       "   No list of subsites in this answer: HTTP/1.0 301 Moved Permanently\r\n"
       "   No list of subsites in this answer: HTTP/1.0 200 OK\r\n"
       "  Answers without a list of subsites: 2 (BO, ZW)\r\n"},
      {"a fatal end",
       {{"AR", {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 999\r\n\r\nslow down, please"}}},
       1,
       "  Fatal Error: the host asks to wait 999 s before the next request -- aborting.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FixtureGeoHost host(c.answers);
    ScratchDirectory work;
    const ScriptRun run = RunFromScript(work.path(), {"-yq"});
    EXPECT_TRUE(ExitedWith(run.status, c.exit_code)) << run.status;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // The file holds the header and every subsite but those of the answers without a list; a
    // fatal end writes none.
    std::size_t lost = 0;
    for (const auto& [code, answers] : c.answers) {
      if (host.sites().contains(code)) lost += host.sites().at(code).size();
    }
    EXPECT_EQ(ReadCsvWithPython(work.File("CLcitylist.csv")).size(),
              c.exit_code == 1 ? 0 : 1 + 689 - lost);
  }
}

// With "-o -" the list goes to standard output once the run has completed, byte for byte the file
// a run writes, and what the console would show goes to standard error; "./-" is a file.
TEST_F(Sweep, ListOnStandardOutputAndTheConsoleOnStandardError) {
  FixtureGeoHost host({});
  const std::string console = ExpectRun(host.sites(), {}).console;
  const ScriptRun to_file = RunFromScript(dir_.path(), {"-y"});
  EXPECT_TRUE(ExitedWith(to_file.status, 0)) << to_file.status;
  const std::string csv = ReadFile(dir_.File("CLcitylist.csv"));
  ASSERT_EQ(ReadCsvWithPython(dir_.File("CLcitylist.csv")).size(), 1u + 689u);
  std::filesystem::remove(dir_.File("CLcitylist.csv"));

  const ScriptRun piped = RunFromScript(dir_.path(), {"-yo", "-"});
  EXPECT_TRUE(ExitedWith(piped.status, 0)) << piped.status;
  EXPECT_EQ(piped.out, csv);
  EXPECT_EQ(piped.err, ClosingNaming(console, "standard output"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  const ScriptRun quiet = RunFromScript(dir_.path(), {"-qyo-"});
  EXPECT_TRUE(ExitedWith(quiet.status, 0)) << quiet.status;
  EXPECT_EQ(quiet.out, csv);
  EXPECT_EQ(quiet.err, "");

  const ScriptRun named = RunFromScript(dir_.path(), {"--yes", "--output", "./-"});
  EXPECT_TRUE(ExitedWith(named.status, 0)) << named.status;
  EXPECT_EQ(named.out, ClosingNaming(console, "./-"));
  EXPECT_EQ(ReadFile(dir_.File("-")), csv);
}

// A run that fails writes nothing to standard output, even with the list meant for it.
TEST_F(Sweep, ListOnStandardOutputStaysEmptyAfterAFatalEnd) {
  FixtureGeoHost host(
      FirstAnswers{{"AR", {"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 999\r\n\r\n"}}});
  const ScriptRun run = RunFromScript(dir_.path(), {"-y", "--output=-"});
  EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.ends_with(
      "10/246: Argentina...\r\n"
      "  Fatal Error: the host asks to wait 999 s before the next request -- aborting.\r\n\r\n"))
      << run.err;
}

// A host that asks for a wait of more than two minutes before the next request, in seconds or as
// a date after its own Date, is not asked again: the run ends at once and the earlier file stays.
TEST_F(Sweep, HostThatAsksForALongWaitIsNotAskedAgain) {
  const struct Case {
    const char* label;
    std::string answer;
    std::string seconds;
  } cases[] = {
      {"in seconds", "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 999\r\n\r\n", "999"},
      {"as a date",
       "HTTP/1.1 429 Too Many Requests\r\nDate: Tue, 15 Dec 2026 10:00:00 GMT\r\n"
       "Retry-After: Tue, 15 Dec 2026 10:05:00 GMT\r\n\r\n",
       "300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FixtureGeoHost host(FirstAnswers{{"AR", {c.answer}}});
    WriteFile(dir_.File("CLcitylist.csv"), "earlier\r\n");
    TerminalSession tool({.directory = dir_.path(), .stdout_file = dir_.File("out.txt")});
    const int status = RunTool(tool);
    EXPECT_TRUE(ExitedWith(status, 1)) << status;
    std::string expected = ExpectRun(host.sites(), {}).console;
    expected.resize(expected.find("10/246: Argentina..."));
    EXPECT_EQ(ReadFile(dir_.File("out.txt")),
              expected + "10/246: Argentina...\r\n  Fatal Error: the host asks to wait " +
                  c.seconds + " s before the next request -- aborting.\r\n\r\n");
    EXPECT_EQ(ReadFile(dir_.File("CLcitylist.csv")), "earlier\r\n");
    EXPECT_TRUE(host.WaitForConnections(10, 10s));
    EXPECT_EQ(host.Requests().size(), 10u);
  }
}

// A host that has blocked the machine answers 403 to everything: the run stops after three such
// answers, the last one's first line shown, and the earlier file stays.
TEST_F(Sweep, ThreeRefusalsInARowEndTheRun) {
  const std::string refusal =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<h1>This IP has been blocked</h1>";
  FirstAnswers first;
  for (const std::string& item : CountryItems()) first[item.substr(0, 2)] = {refusal};
  FixtureGeoHost host(first);
  WriteFile(dir_.File("CLcitylist.csv"), "earlier\r\n");
  const ScriptRun run = RunFromScript(dir_.path(), {"-y"});
  EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status;
  const std::string no_list =
      "\r\n   No list of subsites in this answer: HTTP/1.1 403 Forbidden\r\n";
  EXPECT_EQ(run.out, std::string(kBannerAndPrompt) + "1/246: Andorra..." + no_list +
                         "2/246: United Arab Emirates..." + no_list + "3/246: Afghanistan...\r\n" +
                         "  Fatal Error: the host refuses this machine (403 Forbidden) -- "
                         "aborting.\r\n  Last attempt: HTTP/1.1 403 Forbidden\r\n\r\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir_.File("CLcitylist.csv")), "earlier\r\n");
  EXPECT_TRUE(host.WaitForConnections(3, 10s));
  EXPECT_EQ(host.Requests().size(), 3u);
}

}  // namespace
