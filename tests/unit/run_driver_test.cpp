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
      {"429, asking for less than the pause",
       {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 3\r\n\r\nslow down"},
       2},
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

RunProxies ProxiesFor(std::optional<ProxyServer> http, std::optional<ProxyServer> https) {
  RunProxies proxies;
  if (http) proxies.http = {std::move(http), "http_proxy", {}};
  if (https) proxies.https = {std::move(https), "https_proxy", {}};
  return proxies;
}

// A run through a proxy says so in one line after the prompt, before the first country; the
// credentials never show.
TEST(RunProgram, ProxyInUseIsNamedBeforeTheFirstCountry) {
  const ProxyServer proxy{"proxy.example", 3128, ProxyCredentials{"user", "secret"}};
  FakeWorld world;
  RunSettings settings = TestSettings();
  settings.proxies = ProxiesFor(proxy, proxy);
  EXPECT_EQ(world.Run(settings), kExitSuccess);
  const std::string line = "Using the proxy proxy.example:3128 (http_proxy, https_proxy)\r\n";
  EXPECT_TRUE(
      world.console.text.starts_with(std::string(kBannerAndPrompt) + line + Progress(1, "Andorra")))
      << world.console.text;
  EXPECT_EQ(world.console.text.find("secret"), std::string::npos);
}

// A proxy setting that cannot be used ends the run before its banner: no prompt, no request,
// no file, and never a direct connection in its stead.
TEST(RunProgram, UnusableProxySettingEndsTheRunAtOnce) {
  RunProxies proxies;
  proxies.https = {std::nullopt, "https_proxy", "a SOCKS proxy (socks5://) is not supported"};
  FakeWorld world;
  RunSettings settings = TestSettings();
  settings.proxies = proxies;
  EXPECT_EQ(world.Run(settings), kExitFailure);
  EXPECT_EQ(world.console.text,
            "  Fatal Error: https_proxy cannot be used: a SOCKS proxy (socks5://) is not supported "
            "-- aborting.\r\n\r\n");
  EXPECT_EQ(world.console.keys_read, 0);
  EXPECT_TRUE(world.pages.fetched.empty());
  EXPECT_TRUE(world.file.written.empty());
}

// A proxy that wants a user name and password, or other ones, is no hiccup of the network: the
// run ends at once, as for a refused certificate.
TEST(RunProgram, ProxyThatAsksForCredentialsEndsTheRunAtOnce) {
  struct Case {
    const char* label;
    bool credentials_sent;
    std::string fatal;
  } cases[] = {
      {"none sent", false,
       "  Fatal Error: the proxy proxy.example:3128 asks for a user name and password -- "
       "aborting.\r\n\r\n"},
      {"refused", true,
       "  Fatal Error: the proxy proxy.example:3128 refused the user name and password given -- "
       "aborting.\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    GeoPageAnswer refused;
    refused.proxy_refusal = {"proxy.example:3128", c.credentials_sent};
    world.pages.Answer("/iso/ad", {GeoPageAnswer{}, refused});
    EXPECT_EQ(world.Run(), kExitFailure);
    EXPECT_EQ(world.console.text,
              std::string(kBannerAndPrompt) + Progress(1, "Andorra") + ".\r\n" + c.fatal);
    EXPECT_EQ(world.pages.fetched.size(), 2u);
    EXPECT_TRUE(world.file.written.empty());
  }
}

// Where the system may find a proxy automatically, which the tool does not do, a run that could
// not connect says so and names the variables that can.
TEST(RunProgram, FailedRunSaysTheAutomaticProxyIsNotRead) {
  RunProxies proxies;
  proxies.automatic_unread = true;
  FakeWorld world;
  GeoPageAnswer unknown;
  unknown.failure_cause = "the host name could not be found";
  for (int i = 0; i < 6; ++i) world.pages.Answer("/iso/ad", {unknown});
  RunSettings settings = TestSettings();
  settings.proxies = proxies;
  EXPECT_EQ(world.Run(settings), kExitFailure);
  EXPECT_TRUE(world.console.text.ends_with(
      "  Last attempt: the host name could not be found\r\n"
      "  The system may find a proxy automatically, which this tool does not do: https_proxy and "
      "http_proxy can name one.\r\n\r\n"))
      << world.console.text;
}

// A yes given beforehand reads no key and shows what a run started with y shows.
TEST(RunProgram, YesGivenBeforehandReadsNoKey) {
  FakeWorld asked;
  FakeWorld told;
  told.console.key = "n";
  EXPECT_EQ(asked.Run(), kExitSuccess);
  RunSettings yes = TestSettings();
  yes.ask_first = false;
  EXPECT_EQ(told.Run(yes), kExitSuccess);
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
    RunSettings settings = TestSettings();
    settings.file_name = name;
    world.Run(settings);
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
  RunSettings settings = TestSettings();
  settings.max_city_list_bytes = 1 << 20;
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
    RunSettings settings = TestSettings();
    settings.max_city_list_bytes = expected.size() - one_byte_short;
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

// A host that asks to be left alone for a while (429 or 503 with Retry-After, in seconds or as a
// date) gets that wait before the next attempt, when it is longer than the usual pause.
TEST(RunProgram, PauseIsTheWaitTheHostAsksForWhenLonger) {
  const std::string busy = "HTTP/1.1 503 Service Unavailable\r\n";
  const std::string too_many = "HTTP/1.1 429 Too Many Requests\r\n";
  const std::string date = "Date: Tue, 15 Dec 2026 10:00:00 GMT\r\n";
  const std::string body = "\r\n<h1>Busy</h1>" + std::string(40, ' ');
  const struct Case {
    const char* label;
    ResponseText answer;
    std::uint32_t pause;
  } cases[] = {
      {"seven seconds", busy + "Retry-After: 7\r\n" + body, 7000},
      {"on a 429", too_many + "Retry-After: 30\r\n" + body, 30000},
      {"the longest wait taken", busy + "Retry-After: 120\r\n" + body, 120000},
      {"less than the pause", busy + "Retry-After: 0\r\n" + body, 4000},
      {"a date, measured from the answer's own Date",
       busy + date + "Retry-After: Tue, 15 Dec 2026 10:00:09 GMT\r\n" + body, 9000},
      {"a date before the Date line",
       busy + "Retry-After: Tue, 15 Dec 2026 10:01:00 GMT\r\n" + date + body, 60000},
      {"a date in the obsolete RFC 850 form",
       busy + date + "Retry-After: Tuesday, 15-Dec-26 10:00:10 GMT\r\n" + body, 10000},
      {"a date in asctime's form", busy + date + "Retry-After: Tue Dec 15 10:00:11 2026\r\n" + body,
       11000},
      {"a date without a Date line, measured from the clock",
       busy + "Retry-After: Tue, 15 Dec 2026 00:00:30 GMT\r\n" + body, 30000},
      {"a Date line that cannot be read: the clock",
       busy + "Date: yesterday\r\nRetry-After: Tue, 15 Dec 2026 00:00:50 GMT\r\n" + body, 50000},
      {"a date already past", busy + date + "Retry-After: Tue, 15 Dec 2026 09:00:00 GMT\r\n" + body,
       4000},
      {"a value of neither form", busy + "Retry-After: 7 seconds\r\n" + body, 4000},
      {"a negative count", busy + "Retry-After: -7\r\n" + body, 4000},
      {"a date that does not exist",
       busy + date + "Retry-After: Tue, 31 Nov 2026 10:00:09 GMT\r\n" + body, 4000},
      {"another failure of the host's own", "HTTP/1.1 500 Oops\r\nRetry-After: 30\r\n" + body,
       4000},
      {"a Retry-After line in the body", busy + body + "\r\nRetry-After: 30\r\n", 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    world.pause.now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15};
    world.pages.Answer("/iso/ad", {c.answer, kListPage});
    EXPECT_EQ(world.Run(), kExitSuccess);
    EXPECT_EQ(world.pages.fetched.size(), 247u);
    EXPECT_EQ(world.pause.pauses, std::vector<std::uint32_t>{c.pause});
    EXPECT_NE(world.console.text.find(Progress(1, "Andorra") + ".\r\n   New York at "),
              std::string::npos);
  }
}

// A wait of more than two minutes is not taken: the run ends at once, with no further request, and
// the earlier file stays. On the sixth attempt there is no next request to wait for, and the run
// ends as after six failures.
TEST(RunProgram, HostThatAsksForALongWaitEndsTheRunAtOnce) {
  const std::string busy = "HTTP/1.1 503 Service Unavailable\r\n";
  const std::string body = "\r\n<h1>Busy</h1>" + std::string(40, ' ');
  const auto asking = [&](std::string_view value) {
    return busy + "Retry-After: " + std::string(value) + "\r\n" + body;
  };
  const auto fatal = [](std::string_view seconds) {
    return "\r\n  Fatal Error: the host asks to wait " + std::string(seconds) +
           " s before the next request -- aborting.\r\n\r\n";
  };
  const struct Case {
    const char* label;
    std::vector<ResponseText> answers;
    std::string end;
  } cases[] = {
      {"999 s", {asking("999")}, "1/246: Andorra..." + fatal("999")},
      {"one second beyond", {asking("121")}, "1/246: Andorra..." + fatal("121")},
      {"after a failed attempt", {"", asking("600")}, "1/246: Andorra...." + fatal("600")},
      {"a date",
       {busy + "Date: Tue, 15 Dec 2026 10:00:00 GMT\r\n" +
        "Retry-After: Tue, 15 Dec 2026 10:03:20 GMT\r\n" + body},
       "1/246: Andorra..." + fatal("200")},
      {"more seconds than a count holds",
       {asking("99999999999999999999999")},
       "1/246: Andorra..." + fatal("18446744073709551615")},
      {"on the sixth attempt",
       {"", "", "", "", "", asking("999")},
       "1/246: Andorra........\r\n  Could not download http://geo.example.test/iso/ad\r\n"
       "  Fatal Error: Internet connection problems -- aborting.\r\n"
       "  Last attempt: the host answered HTTP/1.1 503 Service Unavailable\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    for (const ResponseText& answer : c.answers) world.pages.Answer("/iso/ad", {answer});
    EXPECT_EQ(world.Run(), kExitFailure);
    EXPECT_EQ(world.console.text, std::string(kBannerAndPrompt) + c.end);
    EXPECT_EQ(world.pages.fetched.size(), c.answers.size());
    EXPECT_EQ(world.pause.pauses, std::vector<std::uint32_t>(c.answers.size() - 1, 4000));
    EXPECT_TRUE(world.file.written.empty());
  }
}

const std::string kForbiddenPage =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<h1>Your address was blocked</h1>";
const std::string kForbiddenLine =
    "\r\n   No list of subsites in this answer: HTTP/1.1 403 Forbidden\r\n";

// A host that blocks the machine answers every request with 403: three such answers in a row end
// the run at once, with no further request, and the earlier file stays.
TEST(RunProgram, ThreeRefusalsInARowEndTheRunAtOnce) {
  const std::string fatal_start =
      "\r\n  Fatal Error: the host refuses this machine (403 Forbidden) -- aborting.\r\n"
      "  Last attempt: ";
  const std::string short_refusal = "HTTP/1.0 403 Forbidden\r\n\r\n";
  const struct Case {
    const char* label;
    std::map<std::string, std::vector<ResponseText>> answers;
    std::size_t fetches;
    std::string end;
    std::size_t pauses;
  } cases[] = {
      {"three countries",
       {{"/iso/ad", {kForbiddenPage}},
        {"/iso/ae", {kForbiddenPage}},
        {"/iso/af", {kForbiddenPage}}},
       3,
       Progress(1, "Andorra") + kForbiddenLine + Progress(2, "United Arab Emirates") +
           kForbiddenLine + Progress(3, "Afghanistan") + fatal_start +
           "HTTP/1.1 403 Forbidden\r\n\r\n",
       0},
      {"three short attempts at one country",
       {{"/iso/ad", {short_refusal, short_refusal, short_refusal}}},
       3,
       Progress(1, "Andorra") + ".." + fatal_start + "HTTP/1.0 403 Forbidden\r\n\r\n",
       2},
      {"a status line that would control the terminal, and runs on",
       {{"/iso/ad", {kForbiddenPage}},
        {"/iso/ae", {kForbiddenPage}},
        {"/iso/af", {"HTTP/1.1 403 \x1b]0;pwned\x07" + std::string(100, 'x') + "\r\n\r\n"}}},
       3,
       Progress(1, "Andorra") + kForbiddenLine + Progress(2, "United Arab Emirates") +
           kForbiddenLine + Progress(3, "Afghanistan") + fatal_start + "HTTP/1.1 403 ?]0;pwned?" +
           std::string(37, 'x') + "\r\n\r\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    for (const auto& [path, answers] : c.answers) {
      for (const ResponseText& answer : answers) world.pages.Answer(path, {answer});
    }
    EXPECT_EQ(world.Run(), kExitFailure);
    EXPECT_EQ(world.console.text, std::string(kBannerAndPrompt) + c.end);
    EXPECT_EQ(world.pages.fetched.size(), c.fetches);
    EXPECT_EQ(world.pause.pauses.size(), c.pauses);
    EXPECT_TRUE(world.file.written.empty());
  }
}

// Refusals with any other answer between them are answers without a list, as any single one is.
TEST(RunProgram, RefusalsNotInARowAreAnswersWithoutAList) {
  const struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::vector<ResponseText>>> answers;
    std::string counted;
  } cases[] = {
      {"one", {{"/iso/ad", {kForbiddenPage}}}, "1 (AD)"},
      {"two, then a country without a page",
       {{"/iso/ad", {kForbiddenPage}}, {"/iso/ae", {kForbiddenPage}}},
       "2 (AD, AE)"},
      {"two, a page, two",
       {{"/iso/ae", {kForbiddenPage}},
        {"/iso/af", {kForbiddenPage}},
        {"/iso/ag", {kListPage}},
        {"/iso/ai", {kForbiddenPage}},
        {"/iso/al", {kForbiddenPage}}},
       "4 (AE, AF, AI, AL)"},
      {"two, a failed attempt, then the third",
       {{"/iso/ad", {kForbiddenPage}},
        {"/iso/ae", {kForbiddenPage}},
        {"/iso/af", {"", kForbiddenPage}}},
       "3 (AD, AE, AF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    for (const auto& [path, answers] : c.answers) {
      for (const ResponseText& answer : answers) world.pages.Answer(path, {answer});
    }
    EXPECT_EQ(world.Run(), kExitSomeAnswersWithoutList);
    EXPECT_GE(world.pages.fetched.size(), 246u);
    EXPECT_NE(world.console.text.find("  Answers without a list of subsites: " + c.counted),
              std::string::npos)
        << world.console.text;
  }
}

// A place the list cannot go is found before the banner: nothing is asked, fetched or written.
TEST(RunProgram, PlaceTheListCannotGoEndsTheRunBeforeAnything) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "shown");
    FakeWorld world;
    world.file.check_result = std::make_error_code(std::errc::no_such_file_or_directory);
    RunSettings settings = TestSettings();
    settings.quiet = quiet;
    settings.file_name = "missing/\x1b[2Jlist.csv";
    EXPECT_EQ(world.Run(settings), kExitFailure);
    const std::string line =
        "  Could not write missing/?[2Jlist.csv: No such file or directory\r\n";
    EXPECT_EQ(world.console.text, quiet ? "" : line + "\r\n");
    EXPECT_EQ(world.console.error_text, quiet ? line : "");
    EXPECT_EQ(world.console.keys_read, 0);
    EXPECT_TRUE(world.pages.fetched.empty());
    EXPECT_TRUE(world.file.written.empty());
  }
  FakeWorld world;
  EXPECT_EQ(world.Run(), kExitSuccess);
  EXPECT_EQ(world.file.checks, 1);
}

// Quiet, and told yes beforehand, the run shows nothing of its progress: what reports a failure or
// a partial result goes to standard error, line by line as the console would show it.
TEST(RunProgram, QuietRunReportsOnlyWhatWentWrongOnStandardError) {
  const struct Case {
    const char* label;
    std::map<std::string, std::vector<ResponseText>> answers;
    std::error_code write_failure;
    int exit_code;
    std::string reported;
  } cases[] = {
      {"a completed run", {{"/iso/us", {"", kListPage}}}, {}, kExitSuccess, ""},
      {"answers without a list",
       {{"/iso/bo", {kMovedPage}},
        {"/iso/ca", {"HTTP/1.0 302 Found\r\nContent-Length: 0\r\nServer: test\r\n\r\n"}},
        {"/iso/us", {kListPage}}},
       {},
       kExitSomeAnswersWithoutList,
       "   No list of subsites in this answer: HTTP/1.0 301 Moved Permanently\r\n"
       "   Default redirects to /\r\n"
       "  Answers without a list of subsites: 2 (BO, CA)\r\n"},
      {"nothing found",
       {{"/iso/zw", {kOtherShapePage}}},
       {},
       kExitSomeAnswersWithoutList,
       "   No list of subsites in this answer: HTTP/1.1 200 OK\r\n"
       "  Answers without a list of subsites: 1 (ZW)\r\n"
       "  No subsites found: CLcitylist.csv was left as it was.\r\n"},
      {"the file not written",
       {},
       std::make_error_code(std::errc::permission_denied),
       kExitFailure,
       "  Could not write CLcitylist.csv: Permission denied\r\n"},
      {"six failures",
       {{"/iso/ad", std::vector<ResponseText>(6, kBusyPage)}},
       {},
       kExitFailure,
       "  Could not download http://geo.example.test/iso/ad\r\n"
       "  Fatal Error: Internet connection problems -- aborting.\r\n"
       "  Last attempt: the host answered HTTP/1.0 503 Service Unavailable\r\n"},
      {"three refusals",
       {{"/iso/ad", {kForbiddenPage}},
        {"/iso/ae", {kForbiddenPage}},
        {"/iso/af", {kForbiddenPage}}},
       {},
       kExitFailure,
       "   No list of subsites in this answer: HTTP/1.1 403 Forbidden\r\n"
       "   No list of subsites in this answer: HTTP/1.1 403 Forbidden\r\n"
       "  Fatal Error: the host refuses this machine (403 Forbidden) -- aborting.\r\n"
       "  Last attempt: HTTP/1.1 403 Forbidden\r\n"},
      {"a long wait asked",
       {{"/iso/ad", {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 999\r\n\r\n"}}},
       {},
       kExitFailure,
       "  Fatal Error: the host asks to wait 999 s before the next request -- aborting.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWorld world;
    for (const auto& [path, answers] : c.answers) {
      for (const ResponseText& answer : answers) world.pages.Answer(path, {answer});
    }
    world.file.result = c.write_failure;
    RunSettings settings = TestSettings();
    settings.ask_first = false;
    settings.quiet = true;
    EXPECT_EQ(world.Run(settings), c.exit_code);
    EXPECT_EQ(world.console.text, "");
    EXPECT_EQ(world.console.error_text, c.reported);
  }

  // Two failed attempts paused as in any run; the records are those of any run.
  FakeWorld quiet;
  FakeWorld shown;
  for (FakeWorld* world : {&quiet, &shown}) {
    world->pages.Answer("/iso/ar", {"", "", kRedirectPage});
    world->pages.Answer("/iso/zw", {kOtherShapePage});
  }
  RunSettings settings = TestSettings();
  settings.ask_first = false;
  settings.quiet = true;
  EXPECT_EQ(quiet.Run(settings), kExitSomeAnswersWithoutList);
  EXPECT_EQ(shown.Run(), kExitSomeAnswersWithoutList);
  EXPECT_EQ(quiet.pause.pauses, shown.pause.pauses);
  EXPECT_EQ(quiet.file.written, shown.file.written);
  EXPECT_EQ(quiet.pages.fetched, shown.pages.fetched);
}

// Quiet but asking, the run shows the banner and prompt, since it asks, and nothing more.
TEST(RunProgram, QuietRunThatAsksShowsOnlyTheBannerAndPrompt) {
  for (std::string key : {"y", "n"}) {
    SCOPED_TRACE(key);
    FakeWorld world;
    world.console.key = key;
    RunSettings settings = TestSettings();
    settings.quiet = true;
    EXPECT_EQ(world.Run(settings), kExitSuccess);
    EXPECT_EQ(world.console.text, kBannerAndPrompt);
    EXPECT_EQ(world.console.error_text, "");
    EXPECT_EQ(world.console.keys_read, 1);
    EXPECT_EQ(world.file.written.size(), key == "y" ? 1u : 0u);
  }
}

}  // namespace
