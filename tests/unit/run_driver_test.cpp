#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <map>

#include "expected_console.h"
#include "fake_world.h"

namespace {

const std::string kRedirectPage =
    "HTTP/1.0 302 Found\r\nLocation: https://buenosaires.craigslist.org/\r\n"
    "Content-Length: 0\r\n\r\n";
const std::string kListPage =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<div id=\"list\">"
    "<a href=\"https://newyork.craigslist.org/\">new york</a>"
    "<a href=\"https://albany.craigslist.org/\"><b>ALBANY</b></a></div>";
const std::string kSiteListPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<script>var e = 'Not Found';</script>"
    "<a href=\"https://www.craigslist.org/about/\">about</a>"
    "<ul class=\"height6 geo-site-list\"><li><a href=\"https://toronto.craigslist.org\">"
    "<b>toronto</b></a></li><li><a href=\"https://ottawa.craigslist.org\">ottawa</a></li></ul>";
const std::string kMovedPage =
    "HTTP/1.0 301 Moved Permanently\r\nLocation: https://geo.example.net/iso/bo\r\n\r\n";
const std::string kOtherShapePage =
    "HTTP/1.1 200 OK\r\n\r\n<html><ul class=\"regions\"><li>x</li></ul></html>\n";
const std::string kBusyPage =
    "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\n\r\n<h1>Not Found</h1>";

std::string Progress(int n, std::string_view name) {
  return std::to_string(n) + "/246: " + std::string(name) + "...";
}

TEST(RunProgram, AnyKeyButYAborts) {
  const std::string keys[] = {"n",
                              "N",
                              "\r",
                              " ",
                              "\x1b",
                              "\x03",
                              std::string("\0H", 2),
                              std::string("\0;", 2),
                              std::string("\0\x15", 2),
                              "",
                              "yy"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(testing::PrintToString(key));
    FakeWorld world;
    world.console.key = key;
    EXPECT_EQ(world.Run(), kExitSuccess);
    EXPECT_EQ(world.console.text, std::string(kBannerAndPrompt) + std::string(kAborted));
    EXPECT_TRUE(world.pages.fetched.empty());
    EXPECT_TRUE(world.file.written.empty());
  }
}

TEST(RunProgram, CompletedSweepVisitsEveryCountryInOrder) {
  for (std::string key : {"y", "Y"}) {
    FakeWorld world;
    world.console.key = key;
    EXPECT_EQ(world.Run(), kExitSuccess);

    ASSERT_EQ(world.pages.fetched.size(), 246u);
    EXPECT_EQ(world.pages.fetched[0], "geo.example.test/iso/ad");
    EXPECT_EQ(world.pages.fetched[75], "geo.example.test/iso/uk");
    EXPECT_EQ(world.pages.fetched[245], "geo.example.test/iso/zw");

    const std::string& out = world.console.text;
    EXPECT_TRUE(out.starts_with(std::string(kBannerAndPrompt) + Progress(1, "Andorra") + "<erase>" +
                                Progress(2, "United Arab Emirates") + "<erase>"));
    for (std::string_view row : {"<erase>9/246: Angola...<erase>10/246",
                                 "<erase>99/246: Hungary...<erase>100/246: Indonesia...",
                                 "<erase>76/246: United Kingdom...<erase>",
                                 "<erase>26/246: Saint Barth\xC3\xA9lemy...<erase>"}) {
      EXPECT_NE(out.find(row), std::string::npos) << row;
    }
    EXPECT_TRUE(out.ends_with(Progress(246, "Zimbabwe") +
                              "<erase>\r\nDone\r\nOutput written to CLcitylist.csv\r\n\r\n"));
    EXPECT_TRUE(world.pause.pauses.empty());
    EXPECT_EQ(world.file.written, std::vector<CityListText>{StartCityList()});
  }
}

TEST(RunProgram, EachKindOfPageIsShownAndRecorded) {
  FakeWorld world;
  world.pages.Answer("/iso/ar", {kRedirectPage});
  world.pages.Answer("/iso/us", {kListPage});
  world.pages.Answer("/iso/ca", {kSiteListPage});
  EXPECT_EQ(world.Run(), kExitSuccess);

  const std::string& out = world.console.text;
  EXPECT_NE(out.find("<erase>" + Progress(10, "Argentina") +
                     "\r\n   Default redirects to https://buenosaires.craigslist.org/\r\n" +
                     Progress(11, "American Samoa") + "<erase>"),
            std::string::npos);
  EXPECT_NE(out.find(Progress(230, "United States") +
                     "\r\n   New York at https://newyork.craigslist.org/\r\n"
                     "   Albany at https://albany.craigslist.org/\r\n" +
                     Progress(231, "Uruguay")),
            std::string::npos);
  EXPECT_NE(out.find(Progress(37, "Canada") +
                     "\r\n   Toronto at https://toronto.craigslist.org\r\n"
                     "   Ottawa at https://ottawa.craigslist.org\r\n" +
                     Progress(38, "Cocos (Keeling) Islands")),
            std::string::npos);
  ASSERT_EQ(world.file.written.size(), 1u);
  EXPECT_EQ(world.file.written[0],
            StartCityList() +
                "\"AR\",\"Argentina\",\"Default\",\"https://buenosaires.craigslist.org/\"\r\n"
                "\"CA\",\"Canada\",\"Toronto\",\"https://toronto.craigslist.org\"\r\n"
                "\"CA\",\"Canada\",\"Ottawa\",\"https://ottawa.craigslist.org\"\r\n"
                "\"US\",\"United States\",\"New York\",\"https://newyork.craigslist.org/\"\r\n"
                "\"US\",\"United States\",\"Albany\",\"https://albany.craigslist.org/\"\r\n");
}

TEST(RunProgram, ProgressLinesDotsAndPagesAreOneWriteEach) {
  FakeWorld world;
  world.pages.Answer("/iso/ad", {"", kListPage});
  world.Run();
  const std::vector<std::string>& writes = world.console.writes;
  ASSERT_GE(writes.size(), 5u);
  EXPECT_EQ(writes[1], Progress(1, "Andorra"));
  EXPECT_EQ(writes[2], ".");
  EXPECT_EQ(writes[3],
            "\r\n   New York at https://newyork.craigslist.org/\r\n"
            "   Albany at https://albany.craigslist.org/\r\n");
  EXPECT_EQ(writes[4], Progress(2, "United Arab Emirates"));
}

TEST(RunProgram, ShortAnswersAndTheHostsOwnFailuresAreRetried) {
  struct Case {
    const char* label;
    std::vector<ResponseText> answers;
    std::size_t fetches;
  } cases[] = {
      {"fifty bytes is a page", {ResponseText(ScriptedPages::kNotFoundPage).substr(0, 50)}, 1},
      {"forty-nine bytes is a failure", {ResponseText(49, 'x')}, 2},
      {"503 holding Not Found, twice", {kBusyPage, kBusyPage}, 3},
      {"429", {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 30\r\n\r\nslow down"}, 2},
      {"500 and 599", {"HTTP/1.0 500 Oops" + std::string(40, ' '), "HTTP/2 599 x" + kListPage}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    for (const ResponseText& answer : c.answers) world.pages.Answer("/iso/ad", {answer});
    EXPECT_EQ(world.Run(), kExitSuccess);
    EXPECT_EQ(world.pages.fetched.size(), 245 + c.fetches);
    EXPECT_EQ(world.pause.pauses, std::vector<std::uint32_t>(c.fetches - 1, 4000));
    const std::string dots(c.fetches - 1, '.');
    EXPECT_NE(world.console.text.find(Progress(1, "Andorra") + dots + "<erase>2/246"),
              std::string::npos);
  }
}

// An answer known to be cut short is a failed attempt like a short one, whatever it says; one
// that only looks short of its length, having reached the cap, is a page.
TEST(RunProgram, CutAnswersAreRetried) {
  const std::string list_body = kListPage.substr(kListPage.find("\r\n\r\n") + 4);
  const std::string list_with_length =
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(list_body.size()) + "\r\n\r\n" +
      list_body;
  const std::string cut_list = list_with_length.substr(0, list_with_length.size() - 20);
  const std::string cut_redirect =
      "HTTP/1.0 302 Found\r\nLocation: https://buenosaires.craigslist.org/\r\n"
      "Content-Length: 80\r\n\r\n<a href=\"https://buenosaires.craigslist.org/\">";
  const std::string new_york =
      "\"US\",\"United States\",\"New York\",\"https://newyork.craigslist.org/\"\r\n";
  const std::string both =
      new_york + "\"US\",\"United States\",\"Albany\",\"https://albany.craigslist.org/\"\r\n";
  struct Case {
    const char* label;
    GeoPageAnswer first;
    std::size_t fetches;
    std::string records;
  } cases[] = {
      {"short of its length", {.text = cut_list}, 2, both},
      {"short of its length at the deadline",
       {.text = cut_list, .ended_by_deadline = true},
       2,
       both},
      {"a redirect short of its length", {.text = cut_redirect}, 2, both},
      {"no length, ended by the deadline", {.text = kListPage, .ended_by_deadline = true}, 2, both},
      {"a head cut short",
       {.text = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 300\r\nX-Pad: xx",
        .head_cut_short = true},
       2,
       both},
      {"whole, then the deadline", {.text = list_with_length, .ended_by_deadline = true}, 1, both},
      {"short of its length at the cap: what came is read",
       {.text = cut_list, .reached_cap = true},
       1,
       new_york},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    world.pages.Answer("/iso/us", {c.first});
    world.pages.Answer("/iso/us", {kListPage});
    EXPECT_EQ(world.Run(), kExitSuccess);
    EXPECT_EQ(world.pages.fetched.size(), 245 + c.fetches);
    EXPECT_EQ(world.pause.pauses, std::vector<std::uint32_t>(c.fetches - 1, 4000));
    const std::string dots(c.fetches - 1, '.');
    EXPECT_NE(world.console.text.find(Progress(230, "United States") + dots +
                                      "\r\n   New York at https://newyork.craigslist.org/\r\n"),
              std::string::npos);
    EXPECT_EQ(world.file.written, std::vector<CityListText>{StartCityList() + c.records});
  }

  FakeWorld world;
  for (int i = 0; i < 6; ++i) world.pages.Answer("/iso/ad", {GeoPageAnswer{.text = cut_list}});
  EXPECT_EQ(world.Run(), kExitFailure);
  EXPECT_TRUE(world.console.text.ends_with(
      "1/246: Andorra........\r\n  Could not download http://geo.example.test/iso/ad\r\n"
      "  Fatal Error: Internet connection problems -- aborting.\r\n"
      "  Last attempt: the answer was cut short (" +
      std::to_string(list_body.size() - 20) + " of " + std::to_string(list_body.size()) +
      " bytes)\r\n\r\n"));
  EXPECT_TRUE(world.file.written.empty());
}

TEST(RunProgram, FiveFailuresThenASuccessLeaveEightPoints) {
  FakeWorld world;
  world.pages.Answer("/iso/uk", {"", "short", kBusyPage, "", "HTTP/1.0 502 " + std::string(60, 'x'),
                                 kRedirectPage});
  EXPECT_EQ(world.Run(), kExitSuccess);
  EXPECT_NE(world.console.text.find("<erase>76/246: United Kingdom........\r\n   Default redirects "
                                    "to https://buenosaires.craigslist.org/\r\n77/246: Grenada"),
            std::string::npos);
  EXPECT_EQ(world.pause.pauses, std::vector<std::uint32_t>(5, 4000));
  EXPECT_EQ(world.file.written.size(), 1u);
}

TEST(RunProgram, SixFailuresEndTheRunWithoutAFile) {
  struct Case {
    const char* label;
    std::string path;
    ResponseText answer;
    std::string expected_end;
    std::string cause;
  } cases[] = {
      {"nothing at all", "/iso/ad", "",
       std::string(kBannerAndPrompt) + "1/246: Andorra........\r\n", "no answer"},
      {"429 every time", "/iso/gd", "HTTP/1.0 429 Too Many Requests\r\n\r\n" + std::string(40, 'x'),
       "<erase>77/246: Grenada........\r\n", "the host answered HTTP/1.0 429 Too Many Requests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    for (int i = 0; i < 6; ++i) world.pages.Answer(c.path, {c.answer});
    EXPECT_EQ(world.Run(), kExitFailure);
    EXPECT_TRUE(world.console.text.ends_with(
        c.expected_end + "  Could not download http://geo.example.test" + c.path +
        "\r\n  Fatal Error: Internet connection problems -- aborting.\r\n  Last attempt: " +
        c.cause + "\r\n\r\n"))
        << world.console.text;
    EXPECT_EQ(world.pause.pauses, std::vector<std::uint32_t>(5, 4000));
    EXPECT_TRUE(world.file.written.empty());
  }
}

GeoPageAnswer SecureAnswer(ResponseText text, std::optional<std::string> certificate_problem = {}) {
  return {.text = std::move(text),
          .secure = true,
          .certificate_problem = std::move(certificate_problem)};
}

// After the host's move to HTTPS the fatal end names the address that failed.
TEST(RunProgram, SixFailuresOverHttpsNameTheHttpsAddress) {
  FakeWorld world;
  for (int i = 0; i < 6; ++i) world.pages.Answer("/iso/ad", {SecureAnswer("")});
  EXPECT_EQ(world.Run(), kExitFailure);
  EXPECT_TRUE(world.console.text.ends_with(
      "1/246: Andorra........\r\n  Could not download https://geo.example.test/iso/ad\r\n"
      "  Fatal Error: Internet connection problems -- aborting.\r\n"
      "  Last attempt: no answer\r\n\r\n"))
      << world.console.text;
  EXPECT_TRUE(world.file.written.empty());
}

// A refused certificate is no hiccup of the network: the run ends at once, with no retry, no dot
// and no file, and says why on one line that cannot control the terminal.
TEST(RunProgram, RefusedCertificateEndsTheRunAtOnce) {
  struct Case {
    const char* label;
    std::vector<GeoPageAnswer> answers;
    std::string expected_end;
    std::size_t pauses;
  } cases[] = {
      {"at the first attempt",
       {SecureAnswer("", "certificate has expired")},
       "1/246: Andorra...\r\n  Fatal Error: could not verify the certificate of "
       "geo.example.test (certificate has expired) -- aborting.\r\n\r\n",
       0},
      {"after two failed attempts, a reason over lines and with a control byte",
       {SecureAnswer("short"), SecureAnswer(""),
        SecureAnswer("", " The certificate\r\n chain\tis \x1b[2J untrusted.\r\n")},
       "1/246: Andorra.....\r\n  Fatal Error: could not verify the certificate of "
       "geo.example.test (The certificate chain is ?[2J untrusted.) -- aborting.\r\n\r\n",
       2},
      {"a platform that gives no reason",
       {SecureAnswer("", " \r\n")},
       "1/246: Andorra...\r\n  Fatal Error: could not verify the certificate of "
       "geo.example.test (no reason given) -- aborting.\r\n\r\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    world.pages.script["/iso/ad"].assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(world.Run(), kExitFailure);
    EXPECT_EQ(world.console.text, std::string(kBannerAndPrompt) + c.expected_end);
    EXPECT_EQ(world.pages.fetched.size(), c.answers.size());
    EXPECT_EQ(world.pause.pauses.size(), c.pauses);
    EXPECT_TRUE(world.file.written.empty());
  }
}

// The line after the fatal one says why the sixth attempt failed: the connection's own account
// when it has one, else what the answer shows. Host text in it cannot control the terminal.
TEST(RunProgram, SixthFailureNamesItsCause) {
  const std::string head = "HTTP/1.0 200 OK\r\n";
  struct Case {
    const char* label;
    GeoPageAnswer sixth;
    std::string cause;
  } cases[] = {
      {"nothing", {.text = ""}, "no answer"},
      {"short", {.text = "HTTP/1.0 2"}, "only 10 bytes arrived"},
      {"one byte", {.text = "H"}, "only 1 byte arrived"},
      {"cut short of its length",
       {.text = head + "Content-Length: 100\r\n\r\n" + std::string(40, 'x')},
       "the answer was cut short (40 of 100 bytes)"},
      {"cut by the deadline, no length",
       {.text = head + "\r\n" + std::string(40, 'x'), .ended_by_deadline = true},
       "the answer was cut short (59 bytes when the time ran out)"},
      {"a chunked body without its last chunk",
       {.text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\n" + std::string(60, 'x'),
        .body_cut_short = true},
       "the answer was cut short (60 bytes of a chunked body without its last chunk)"},
      {"a head cut short",
       {.text = head + "Content-Type: text/html\r\nContent-Length: 300\r\nX-Pad: x",
        .head_cut_short = true},
       "the answer was cut short (the head was not complete)"},
      {"the host's failure",
       {.text = kBusyPage},
       "the host answered HTTP/1.0 503 Service Unavailable"},
      {"a status line that would control the terminal, and runs on",
       {.text = "HTTP/1.1 503 \x1b]0;pwned\x07\x9b" + std::string(100, 'x') + "\r\n\r\n"},
       "the host answered HTTP/1.1 503 ?]0;pwned??" + std::string(36, 'x')},
      {"the connection's account, over lines and with a control byte",
       {.text = "", .failure_cause = "the TLS handshake failed (no protocol\r\n version \x1b[2J)"},
       "the TLS handshake failed (no protocol version ?[2J)"},
      {"the connection's account before the answer's",
       {.text = "short", .failure_cause = "the connection was reset"},
       "the connection was reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    // The earlier attempts' causes are not the last one's.
    for (int i = 0; i < 5; ++i) {
      world.pages.Answer(
          "/iso/ad", {GeoPageAnswer{.text = "", .failure_cause = "the connection was refused"}});
    }
    world.pages.Answer("/iso/ad", {c.sixth});
    EXPECT_EQ(world.Run(), kExitFailure);
    EXPECT_TRUE(world.console.text.ends_with(
        "1/246: Andorra........\r\n  Could not download http://geo.example.test/iso/ad\r\n"
        "  Fatal Error: Internet connection problems -- aborting.\r\n  Last attempt: " +
        c.cause + "\r\n\r\n"))
        << world.console.text;
  }
}

// Without its TLS library the run cannot reach a host that moved to HTTPS, however often it
// tries: it ends at once, with no dot, no pause and no file.
TEST(RunProgram, MissingTlsLibraryEndsTheRunAtOnce) {
  const GeoPageAnswer missing{.text = "", .secure = true, .tls_library_missing = true};
  const std::string fatal =
      "\r\n  Fatal Error: HTTPS needs the OpenSSL 3 library (libssl.so.3), which could not be "
      "loaded -- aborting.\r\n\r\n";
  struct Case {
    const char* label;
    std::vector<GeoPageAnswer> answers;
    std::string dots;
  } cases[] = {
      {"at the first attempt", {missing}, ""},
      {"after two failed attempts", {GeoPageAnswer{}, GeoPageAnswer{}, missing}, ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    world.pages.script["/iso/ad"].assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(world.Run(), kExitFailure);
    EXPECT_EQ(world.console.text,
              std::string(kBannerAndPrompt) + Progress(1, "Andorra") + c.dots + fatal);
    EXPECT_EQ(world.pages.fetched.size(), c.answers.size());
    EXPECT_EQ(world.pause.pauses.size(), c.dots.size());
    EXPECT_TRUE(world.file.written.empty());
  }
}

// A yes given beforehand reads no key and shows what a run started with y shows.
TEST(RunProgram, YesGivenBeforehandReadsNoKey) {
  FakeWorld asked;
  FakeWorld told;
  told.console.key = "n";
  EXPECT_EQ(asked.Run(), kExitSuccess);
  EXPECT_EQ(told.Run({.geo_host = "geo.example.test", .ask_first = false}), kExitSuccess);
  EXPECT_EQ(asked.console.keys_read, 1);
  EXPECT_EQ(told.console.keys_read, 0);
  EXPECT_EQ(told.console.text, asked.console.text);
  EXPECT_EQ(told.file.written, asked.file.written);
}

// The file the user named is named back as given, but cannot control the terminal.
TEST(RunProgram, ClosingLinesNameTheFileAsGiven) {
  const std::string_view name = "../lists/\x1b[2Jcities.csv";
  const std::string shown = "../lists/?[2Jcities.csv";
  struct Case {
    const char* label;
    bool without_list;
    std::error_code write_failure;
    std::string closing;
  } cases[] = {
      {"written", false, {}, "Output written to " + shown + "\r\n\r\n"},
      {"nothing found", true, {}, "  No subsites found: " + shown + " was left as it was.\r\n\r\n"},
      {"not written", false, std::make_error_code(std::errc::no_such_file_or_directory),
       "  Could not write " + shown + ": No such file or directory\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    if (c.without_list) world.pages.Answer("/iso/zw", {kOtherShapePage});
    world.file.result = c.write_failure;
    world.Run({.geo_host = "geo.example.test", .file_name = name});
    EXPECT_TRUE(world.console.text.ends_with(c.closing)) << world.console.text;
  }
}

TEST(RunProgram, AnswersWithoutAListAreReportedAndExitWithTwo) {
  FakeWorld world;
  world.pages.Answer("/iso/ar", {kRedirectPage});
  world.pages.Answer("/iso/bo", {kMovedPage});
  world.pages.Answer("/iso/zw", {kOtherShapePage});
  world.pages.Answer("/iso/ca", {"HTTP/1.0 403 Forbidden \x1b]0;pwned\x07\x9b"
                                 "31m" +
                                 std::string(50, 'x') + "\r\n\r\n"});
  EXPECT_EQ(world.Run(), kExitSomeAnswersWithoutList);

  const std::string& out = world.console.text;
  EXPECT_NE(out.find("<erase>29/246: Bolivia, Plurinational State of...\r\n"
                     "   No list of subsites in this answer: HTTP/1.0 301 Moved Permanently\r\n"
                     "30/246: Brazil..."),
            std::string::npos);
  EXPECT_NE(out.find("37/246: Canada...\r\n   No list of subsites in this answer: HTTP/1.0 403 "
                     "Forbidden ?]0;pwned??31m" +
                     std::string(23, 'x') + "\r\n38/246"),
            std::string::npos);
  EXPECT_TRUE(
      out.ends_with("246/246: Zimbabwe...\r\n"
                    "   No list of subsites in this answer: HTTP/1.1 200 OK\r\n"
                    "\r\nDone\r\n"
                    "  Answers without a list of subsites: 3 (BO, CA, ZW)\r\n"
                    "Output written to CLcitylist.csv\r\n\r\n"));
  ASSERT_EQ(world.file.written.size(), 1u);
  EXPECT_EQ(world.file.written[0],
            StartCityList() +
                "\"AR\",\"Argentina\",\"Default\",\"https://buenosaires.craigslist.org/\"\r\n");
}

TEST(RunProgram, RedirectsWithoutAUsableTargetAreCounted) {
  const std::string status = "HTTP/1.0 302 Found\r\n";
  const std::string tail = "Content-Length: 0\r\nServer: test\r\n\r\n";
  const struct Case {
    const char* label;
    ResponseText answer;
    std::string shown;
  } cases[] = {
      {"no Location", status + tail, "/"},
      {"an empty target", status + "Location: \r\n" + tail, "/"},
      {"a one-byte target", status + "Location: x\r\n" + tail, "x/"},
      {"lines ended by a bare CR", "HTTP/1.0 302 Found\rLocation: https://x.org/\r\r" + tail, "/"},
      {"the words in the body of an answer without a list",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>302 Found</p>", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    world.pages.Answer("/iso/ar", {kRedirectPage});
    world.pages.Answer("/iso/bo", {c.answer});
    EXPECT_EQ(world.Run(), kExitSomeAnswersWithoutList);
    const std::string& out = world.console.text;
    EXPECT_NE(out.find("<erase>29/246: Bolivia, Plurinational State of...\r\n"
                       "   Default redirects to " +
                       c.shown + "\r\n30/246: Brazil..."),
              std::string::npos)
        << out;
    EXPECT_TRUE(
        out.ends_with("\r\nDone\r\n  Answers without a list of subsites: 1 (BO)\r\n"
                      "Output written to CLcitylist.csv\r\n\r\n"))
        << out;
    ASSERT_EQ(world.file.written.size(), 1u);
    EXPECT_EQ(world.file.written[0],
              StartCityList() +
                  "\"AR\",\"Argentina\",\"Default\",\"https://buenosaires.craigslist.org/\"\r\n");
  }
}

TEST(RunProgram, RunThatFindsNothingKeepsTheEarlierFile) {
  const std::string kept = "  No subsites found: CLcitylist.csv was left as it was.\r\n\r\n";
  const struct Case {
    const char* label;
    std::map<std::string, ResponseText> answers;  // every other country is Not Found
    std::string closing;
  } cases[] = {
      {"one answer without a list",
       {{"/iso/zw", kOtherShapePage}},
       "  Answers without a list of subsites: 1 (ZW)\r\n" + kept},
      {"a redirect without a target",
       {{"/iso/bo", "HTTP/1.0 302 Found\r\nContent-Length: 0\r\nServer: test\r\n\r\n"}},
       "  Answers without a list of subsites: 1 (BO)\r\n" + kept},
      {"a list page without links beside an answer without a list",
       {{"/iso/bo", kMovedPage}, {"/iso/us", "HTTP/1.0 200 OK\r\n\r\n<div id=\"list\"></div>"}},
       "  Answers without a list of subsites: 1 (BO)\r\n" + kept},
      {"every country Not Found still writes the header alone",
       {},
       "Output written to CLcitylist.csv\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    for (const auto& [path, answer] : c.answers) world.pages.Answer(path, {answer});
    EXPECT_EQ(world.Run(), c.answers.empty() ? kExitSuccess : kExitSomeAnswersWithoutList);
    EXPECT_TRUE(world.console.text.ends_with("\r\nDone\r\n" + c.closing)) << world.console.text;
    EXPECT_EQ(world.file.written.size(), c.answers.empty() ? 1u : 0u);
  }

  // Every country answering without a list: the closing line names all of them.
  FakeWorld world;
  for (const char* path : {"/iso/ad", "/iso/zw"}) {
    world.pages.Answer(path, {kOtherShapePage});
  }
  world.pages.Answer("/iso/ar", {kMovedPage});
  EXPECT_EQ(world.Run(), kExitSomeAnswersWithoutList);
  EXPECT_TRUE(
      world.console.text.ends_with("\r\nDone\r\n"
                                   "  Answers without a list of subsites: 3 (AD, AR, ZW)\r\n" +
                                   kept));
  EXPECT_TRUE(world.file.written.empty());
}

TEST(RunProgram, FileThatCannotBeWrittenIsReportedAndFails) {
  for (bool without_list : {false, true}) {
    FakeWorld world;
    world.pages.Answer("/iso/ar", {kRedirectPage});
    if (without_list) world.pages.Answer("/iso/zw", {kOtherShapePage});
    world.file.result = std::make_error_code(std::errc::permission_denied);
    EXPECT_EQ(world.Run(), kExitFailure);
    EXPECT_TRUE(world.console.text.ends_with(
        "Done\r\n" +
        std::string(without_list ? "  Answers without a list of subsites: 1 (ZW)\r\n" : "") +
        "  Could not write CLcitylist.csv: Permission denied\r\n\r\n"))
        << world.console.text;
  }
}

TEST(RunProgram, RecordsBeyondTheirBoundEndTheRunWithoutAFile) {
  std::string links;
  for (int i = 0; i < 10000; ++i) {
    links += "<a href=\"https://x" + std::to_string(i) + ".org/\">x</a>";
  }
  const std::string page = "HTTP/1.0 200 OK\r\n\r\n<div id=\"list\">" + links;
  FakeWorld world;
  for (std::string_view path : {"/iso/ad", "/iso/ae", "/iso/af", "/iso/ag"}) {
    world.pages.Answer(std::string(path), {page});
  }
  // About 450 KB of records per page: the third page passes one mebibyte.
  const RunSettings settings{.geo_host = "geo.example.test", .max_city_list_bytes = 1 << 20};
  EXPECT_EQ(world.Run(settings), kExitFailure);
  EXPECT_EQ(world.pages.fetched.size(), 3u);
  EXPECT_TRUE(world.console.text.ends_with(
      "   X at https://x9999.org/\r\n"
      "\r\n  Fatal Error: more than 1 MiB of records -- aborting.\r\n\r\n"));
  EXPECT_TRUE(world.file.written.empty());
  EXPECT_EQ(kMaxCityListBytes, std::size_t{256} * 1024 * 1024);
}

// The records are counted to the byte before they are built: a list that reaches the bound
// exactly is kept, one byte more ends the run at the page that would pass it.
TEST(RunProgram, RecordsUpToTheBoundAreKept) {
  CityListText expected = StartCityList();
  AppendCityRecord(expected, "AR", "Argentina", "Default", "https://buenosaires.craigslist.org/");
  AppendCityRecord(expected, "US", "United States", "New York", "https://newyork.craigslist.org/");
  AppendCityRecord(expected, "US", "United States", "Albany", "https://albany.craigslist.org/");
  for (bool one_byte_short : {false, true}) {
    SCOPED_TRACE(one_byte_short);
    FakeWorld world;
    world.pages.Answer("/iso/ar", {kRedirectPage});
    world.pages.Answer("/iso/us", {kListPage});
    const RunSettings settings{.geo_host = "geo.example.test",
                               .max_city_list_bytes = expected.size() - one_byte_short};
    if (one_byte_short) {
      EXPECT_EQ(world.Run(settings), kExitFailure);
      EXPECT_EQ(world.pages.fetched.size(), 230u);
      EXPECT_TRUE(world.console.text.ends_with(
          "   Albany at https://albany.craigslist.org/\r\n"
          "\r\n  Fatal Error: more than 0 MiB of records -- aborting.\r\n\r\n"));
      EXPECT_TRUE(world.file.written.empty());
    } else {
      EXPECT_EQ(world.Run(settings), kExitSuccess);
      EXPECT_EQ(world.file.written, std::vector<CityListText>{expected});
    }
  }
}

}  // namespace
