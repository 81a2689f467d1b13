#include "pagereading/geo_page_reading.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using Subsites = std::vector<std::array<std::string, 2>>;  // name and address of each subsite

struct ReadingCase {
  const char* label;
  std::string response;
  GeoPageOutcome outcome;
  std::string redirect_target = {};
  Subsites subsites = {};
  bool redirect_hides_host = false;
};

void Check(const ReadingCase& c) {
  SCOPED_TRACE(c.label);
  const GeoPageReading reading = ReadGeoPage(c.response);
  EXPECT_EQ(reading.outcome, c.outcome);
  EXPECT_EQ(reading.redirect_target, c.redirect_target);
  EXPECT_EQ(reading.redirect_hides_host, c.redirect_hides_host);
  Subsites subsites;
  for (std::size_t i = 0; i < reading.subsites.size(); ++i) {
    subsites.push_back(
        {std::string(reading.subsites[i].name), std::string(reading.subsites[i].url)});
  }
  EXPECT_EQ(subsites, c.subsites);
}

constexpr auto kNotFound = GeoPageOutcome::kNotFound;
constexpr auto kRedirect = GeoPageOutcome::kRedirect;
constexpr auto kList = GeoPageOutcome::kList;
constexpr auto kNoList = GeoPageOutcome::kNoList;
constexpr auto kHostFailure = GeoPageOutcome::kHostFailure;

const std::string kListHead = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<div id=\"list\">";

TEST(ReadGeoPage, Classification) {
  const std::string body = "\r\nContent-Type: text/html\r\n\r\n<html><body>the page</body></html>";
  const ReadingCase cases[] = {
      {"not found", "HTTP/1.0 404 Not Found\r\nServer: test\r\n\r\n<h1>Not Found</h1>", kNotFound},
      {"not found beats a list and a redirect",
       "HTTP/1.0 302 Found\r\n\r\n<div id=\"list\"><a href=\"u\">x</a><script>'Not Found'</script>",
       kNotFound},
      {"case matters: not found in small letters is a list page",
       kListHead + "<a href=\"u\">x</a> not found",
       kList,
       "",
       {{"X", "u"}}},
      {"a 301 holds no list", "HTTP/1.0 301 Moved\r\nLocation: https://x.org/" + body, kNoList},
      {"a 403 holds no list", "HTTP/1.0 403 Forbidden" + body, kNoList},
      {"a 404 without the words holds no list", "HTTP/1.0 404 Nope" + body, kNoList},
      {"a 200 without the marker holds no list", "HTTP/1.0 200 OK" + body, kNoList},
      {"no status line at all", "<html><body>a page of another shape, no status</body></html>",
       kNoList},
      {"500", "HTTP/1.0 500 Internal Server Error" + body, kHostFailure},
      {"503 holding Not Found is the host's failure, not a missing page",
       "HTTP/1.1 503 Service Unavailable" + body + "Not Found", kHostFailure},
      {"599, version 2", "HTTP/2 599 x" + body, kHostFailure},
      {"429", "HTTP/1.1 429 Too Many Requests" + body, kHostFailure},
      {"three digits and the end of the line", "HTTP/1.0 503\r\n" + body, kHostFailure},
      {"bare line feed ends the first line", "HTTP/1.0 502 Bad\n" + body, kHostFailure},
      {"600 is no failure of the host's", "HTTP/1.0 600 Odd" + body, kNoList},
      {"428 neither", "HTTP/1.0 428 Precondition Required" + body, kNoList},
      {"four digits are no status", "HTTP/1.0 5030 x" + body, kNoList},
      {"two blanks are no status line", "HTTP/1.0  503 x" + body, kNoList},
      {"no version", "HTTP/ 503 x" + body, kNoList},
      {"status-like text later in the body does not count",
       "HTTP/1.0 200 OK\r\n\r\nHTTP/1.0 503 Service Unavailable and more text", kNoList},
      {"not at the start of the answer", " HTTP/1.0 503 Service Unavailable" + body, kNoList},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ReadGeoPage, FirstLineOfAnAnswerWithoutAList) {
  EXPECT_EQ(ReadGeoPage("HTTP/1.0 301 Moved Permanently\r\nLocation: x\r\n\r\n").first_line,
            "HTTP/1.0 301 Moved Permanently");
  EXPECT_EQ(ReadGeoPage("one line only\n and more").first_line, "one line only");
  EXPECT_EQ(ReadGeoPage(std::string(70, 'a') + "\r\n").first_line, std::string(60, 'a'));
  EXPECT_EQ(ReadGeoPage(kListHead).first_line, "");
}

TEST(ReadGeoPage, Redirect) {
  const std::string status = "HTTP/1.0 302 Found\r\n";
  const std::string tail = "Content-Length: 0\r\nServer: test\r\n\r\n";
  const ReadingCase cases[] = {
      {"target", status + "Location: https://x.craigslist.org/\r\n" + tail, kRedirect,
       "https://x.craigslist.org/"},
      {"no Location header: empty target", status + tail, kRedirect, ""},
      {"header name in any case of letters",
       status + "location: https://a.org/\r\n" + tail + "LOCATION: https://b.org/", kRedirect,
       "https://a.org/"},
      {"capitals", status + "LOCATION: https://b.org/\r\n" + tail, kRedirect, "https://b.org/"},
      {"Content-Location before the real one is not taken",
       status + "Content-Location: /iso/ar.html\r\nLocation: https://ar.org/\r\n" + tail, kRedirect,
       "https://ar.org/"},
      {"Location: inside a value is not taken",
       status + "X-Note: see Location: /nowhere\r\nLocation: https://ar.org/\r\n" + tail, kRedirect,
       "https://ar.org/"},
      {"a first line is no header", "Location: https://a.org/\r\n302 Found" + tail, kRedirect, ""},
      {"empty value", status + "Location:\r\n" + tail, kRedirect, ""},
      {"blanks only", status + "Location:    \r\n" + tail, kRedirect, ""},
      {"bare line feeds end the value",
       "HTTP/1.0 302 Found\nLocation: https://x.org/\nServer: test\nContent-Length: 0\n\n",
       kRedirect, "https://x.org/"},
      {"a line of the body is no header", status + tail + "Location: https://x.org/", kRedirect,
       ""},
      {"the head's end at the very end", status + "Location: https://x.org/", kRedirect,
       "https://x.org/"},
      {"blanks and tabs trimmed", status + "Location: \t https://x.org/ \t \r\n" + tail, kRedirect,
       "https://x.org/"},
      {"control bytes kept", status + "Location: http://a\x1b[2J\x07z.org/\r\n" + tail, kRedirect,
       "http://a\x1b[2J\x07z.org/"},
      {"a target that hides its host is read as it is, and said to hide it",
       status + "Location: https://geo.craigslist.org@evil.example/\r\n" + tail,
       kRedirect,
       "https://geo.craigslist.org@evil.example/",
       {},
       true},
      {"backslashes without a scheme lead to the host after @ too",
       status + "Location: \\\\a.org@evil.example/\r\n" + tail,
       kRedirect,
       "\\\\a.org@evil.example/",
       {},
       true},
      {"@ in the path hides nothing", status + "Location: https://x.org/@a\r\n" + tail, kRedirect,
       "https://x.org/@a"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ReadGeoPage, ListPageLinks) {
  const ReadingCase cases[] = {
      {"no marker", "HTTP/1.0 200 OK\r\n\r\n<a href=\"u\">x</a> and some more text here", kNoList},
      {"marker made by removing bold tags",
       "HTTP/1.0 200 OK\r\n\r\n<div id=<b>\"list\"></b><a href=\"u\">x</a>",
       kList,
       "",
       {{"X", "u"}}},
      {"marker without links", kListHead + "</div>", kList},
      {"links before the marker are not taken, links after the list are",
       "HTTP/1.0 200 OK\r\n\r\n<a href=\"about\">About</a><div id=\"list\"><a href=\"a\">one</a>"
       "</div><div id=\"list\"><a href=\"b\">two</a></div><a href=\"c\">help</a>",
       kList,
       "",
       {{"One", "a"}, {"Two", "b"}, {"Help", "c"}}},
      {"quotes, blanks and unquoted addresses",
       kListHead + "<a href=\"https://a.org/\">a</a><a href='https://b.org/'>b</a>"
                   "<a href=https://c.org/>c</a><a href=\n  \"https://d.org/\" class=\"x\">d</a>"
                   "<a href=https://e.org/ class=x>e</a>",
       kList,
       "",
       {{"A", "https://a.org/"},
        {"B", "https://b.org/"},
        {"C", "https://c.org/"},
        {"D", "https://d.org/"},
        {"E", "https://e.org/"}}},
      {"single-quoted address holding a double quote",
       kListHead + "<a href='https://a.org/?q=\"x\"'>a</a>",
       kList,
       "",
       {{"A", "https://a.org/?q=\"x\""}}},
      {"bold text loses its tags",
       kListHead + "<a href=\"u\"><b>new york</b></a>",
       kList,
       "",
       {{"New York", "u"}}},
      {"empty text and a tag as text give an empty name",
       kListHead + "<a href=\"u\"></a><a href=\"v\"><span>x</span></a>",
       kList,
       "",
       {{"", "u"}, {"", "v"}}},
      {"same link twice is taken twice",
       kListHead + "<a href=\"u\">x</a><a href=\"u\">x</a>",
       kList,
       "",
       {{"X", "u"}, {"X", "u"}}},
      {"a cut-off page gives no half subsite: no closing quote",
       kListHead + "<a href=\"a\">a</a><a href=\"https://b.org/>b</a",
       kList,
       "",
       {{"A", "a"}}},
      {"no > after the address",
       kListHead + "<a href=\"a\">a</a><a href=\"b\"",
       kList,
       "",
       {{"A", "a"}}},
      {"no < after the text",
       kListHead + "<a href=\"a\">a</a><a href=\"b\">bee",
       kList,
       "",
       {{"A", "a"}}},
      {"page ends right after <a href=", kListHead + "<a href=", kList},
      {"page ends one byte after <a href=", kListHead + "<a href=\"", kList},
      {"unquoted address running to the end", kListHead + "<a href=https://x.org/", kList},
  };
  for (const auto& c : cases) Check(c);
}

// A link whose address holds '@' in its authority may lead somewhere else than its host seems
// to: it is no subsite. The one after it is read as if it were alone.
TEST(ReadGeoPage, LinksThatHideTheirHostAreSkipped) {
  struct {
    const char* label;
    std::string address;
    bool taken;
  } cases[] = {
      {"user name before the host", "https://geo.craigslist.org@evil.example/iso/ad", false},
      {"any case, plain HTTP, port", "HTTP://a.org:80@evil.example:8080/", false},
      {"without a scheme", "//a.org@evil.example/", false},
      {"backslashes read as slashes", "https:\\a.org@evil.example/", false},
      {"backslashes without a scheme", "\\\\a.org@evil.example/", false},
      {"a vertical tab before it", "\x0b//a.org@evil.example/", false},
      {"another C0 byte before it", "\x01//a.org@evil.example/", false},
      {"https with one slash or none", "https:/a.org@evil.example", false},
      {"https with no slash", "https:a.org@evil.example", false},
      {"a line break inside", "https:/\n/a.org@evil.example/", false},
      {"backslash does not end the authority", "https://evil.example\\@a.org/", false},
      {"written as a reference", "https://a.org&#64;evil.example/", false},
      {"an empty user name", "https://@a.org/", false},
      {"@ in the path", "https://a.org/@b", true},
      {"@ in the query", "https://a.org?to=@b", true},
      {"@ in the fragment", "https://a.org#@b", true},
      {"a path alone has no authority", "/iso/a@b", true},
      {"a relative address neither", "a@b", true},
      {"nor another scheme without //", "mailto:a@b", true},
      {"another scheme with //", "ftp://a@b/", false},
      {"ftp, ws and wss read as https", "ftp:a.org@evil.example/", false},
      {"wss without slashes", "WSS:a.org@evil.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Subsites subsites;
    if (c.taken) subsites.push_back({"Hidden", c.address});
    subsites.push_back({"Next", "https://next.org/"});
    Check({c.label,
           kListHead + "<a href=\"" + c.address +
               "\">hidden</a><a href=\"https://next.org/\">next</a>",
           kList, "", subsites});
  }
}

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

TEST(ReadGeoPage, NamesAndAddresses) {
  const ReadingCase cases[] = {
      {"mixed case",
       kListHead + "<a href=\"1\">new york</a><a href=\"2\">SAN FRANCISCO</a>"
                   "<a href=\"3\">McAllen</a><a href=\"4\">st. louis</a>"
                   "<a href=\"5\">o'hare</a><a href=\"6\">3rd ward</a>",
       kList,
       "",
       {{"New York", "1"},
        {"San Francisco", "2"},
        {"Mcallen", "3"},
        {"St. Louis", "4"},
        {"O'Hare", "5"},
        {"3Rd Ward", "6"}}},
      {"bytes from 0x80 up belong to words and stay",
       kListHead + "<a href=\"1\">montr\xC3\xA9"
                   "al</a><a href=\"2\">v\xC3\xA4ster\xC3\xA5s</a>"
                   "<a href=\"3\">\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0</a>"
                   "<a href=\"4\">\xC3\xA9"
                   "cole</a><a href=\"5\">s\x84o paulo</a>",
       kList,
       "",
       {{"Montr\xC3\xA9"
         "al",
         "1"},
        {"V\xC3\xA4ster\xC3\xA5s", "2"},
        {"\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "3"},
        {"\xC3\xA9"
         "cole",
         "4"},
        {"S\x84o Paulo", "5"}}},
      {"character references, one pass",
       kListHead +
           "<a href=\"https://x.org/?a=1&amp;b=2\">salt &amp; pepper</a>"
           "<a href=\"2\">&lt;&gt;&quot;&apos;</a><a href=\"3\">caf&#233; caf&#xE9; &#x1F600;</a>"
           "<a href=\"4\">&amp;amp; &bogus; &amp &#0; &#xD800; &#x110000; &#; &#x;</a>",
       kList,
       "",
       {{"Salt & Pepper", "https://x.org/?a=1&b=2"},
        {"<>\"'", "2"},
        {"Caf\xC3\xA9 Caf\xC3\xA9 \xF0\x9F\x98\x80", "3"},
        {"&Amp; &Bogus; &Amp &#0; &#Xd800; &#X110000; &#; &#X;", "4"}}},
      {"white space collapsed in names, trimmed in addresses",
       kListHead + "<a href=\" \thttps://x.org/ a\n\">\r\n  san\t\t jose \f</a>",
       kList,
       "",
       {{"San Jose", "https://x.org/ a"}}},
      {"links packed tight: every byte is read before a subsite is written over it",
       kListHead + "<a href=&#x1F600;>&#x1F600;<a href='&amp;'>&lt;b<a href=x>  y  "
                   "<a href=>< <a href=\"&#32;a&#32;\">&#32;b&#32;c</a>",
       kList,
       "",
       {{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, {"<B", "&"}, {"Y", "x"}, {"", ""}, {"B C", "a"}}},
      {"a name longer than what stands before its link, written where the page began",
       kListHead + "<a href=\"https://long.example.org/\">" + Repeated("ab &amp; ", 40) +
           "</a><a href=\"2\">c</a>",
       kList,
       "",
       {{Repeated("Ab & ", 40).substr(0, 199), "https://long.example.org/"}, {"C", "2"}}},
      {"control bytes kept as they are",
       kListHead + "<a href=\"u\x1b[31m\">a\x07"
                   "b\x7F"
                   "c\x1b"
                   "d</a>",
       kList,
       "",
       {{"A\x07"
         "B\x7F"
         "C\x1b"
         "D",
         "u\x1b[31m"}}},
  };
  for (const auto& c : cases) Check(c);
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";

// A page of today's shape around the given site lists: navigation before them, a footer after.
std::string SiteListPage(const std::string& lists) {
  return kOk +
         "<html><body><header><a href=\"https://www.craigslist.org/about/\">about</a></header>"
         "<div class=\"geo-site-list-container\"><h4>alabama</h4>" +
         lists + "</div><footer><a href=\"https://www.craigslist.org/help/\">help</a></footer>";
}

TEST(ReadGeoPage, SiteLists) {
  const ReadingCase cases[] = {
      {"one list; the links around it are not taken",
       SiteListPage("<ul class=\"height6 geo-site-list\">\n"
                    "<li><a href=\"https://auburn.craigslist.org\">auburn</a></li>\n"
                    "<li><a href=\"https://bham.craigslist.org\"><b>birmingham</b></a></li>\n"
                    "</ul>"),
       kList,
       "",
       {{"Auburn", "https://auburn.craigslist.org"},
        {"Birmingham", "https://bham.craigslist.org"}}},
      {"several lists in page order; headings and links between them are not taken",
       SiteListPage("<ul class=\"height6 geo-site-list\"><li><a href=\"a\">one</a></li></ul>"
                    "<h4>alaska</h4><a href=\"between\">not a site</a>"
                    "<ul class=\"height12 geo-site-list\"><li><a href=\"b\">two</a></li>"
                    "<li><a href=\"c\">three</a></li></ul>"),
       kList,
       "",
       {{"One", "a"}, {"Two", "b"}, {"Three", "c"}}},
      {"class words split by any HTML white space; the attribute in any form and case",
       kOk + "<ul id=x class=\"x\tgeo-site-list\n\fy\"><a href=\"a\">a</a></ul>"
             "<UL\nCLASS = 'geo-site-list'><a href=\"b\">b</a></UL>"
             "<ul data-x=\"1\" class=geo-site-list><a href=\"c\">c</a></Ul>"
             "<ul/class=geo-site-list ><a href=\"d\">d</a></uL><a href=\"e\">e</a>",
       kList,
       "",
       {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}}},
      {"no list: the container's class alone, and other words that only look like it",
       kOk + "<div class=\"geo-site-list-container\"><ul class=\"geo-site-list-container\">"
             "<a href=\"a\">a</a></ul><ul class=\"geo-site-lists Geo-Site-List\">"
             "<a href=\"b\">b</a></ul><ul data-class=\"geo-site-list\"><a href=\"c\">c</a></ul>"
             "<ul title=\"class=geo-site-list\"><a href=\"d\">d</a></ul>"
             "<ul title=\"<ul class=geo-site-list>\"><a href=\"i\">i</a></ul>"
             "<ul class=\"x\" class=\"geo-site-list\"><a href=\"e\">e</a></ul>"
             "<ul class=geo-site-list/><a href=\"h\">h</a></ul>"
             "<ulx class=\"geo-site-list\"><a href=\"f\">f</a></ulx>"
             "<ol class=\"geo-site-list\"><a href=\"g\">g</a></ol></div>",
       kNoList},
      {"a list without </ul> runs to the end of the answer",
       SiteListPage("<ul class=\"geo-site-list\"><li><a href=\"a\">one</a></li>"),
       kList,
       "",
       {{"One", "a"}, {"Help", "https://www.craigslist.org/help/"}}},
      {"a start tag without '>' is no list",
       kOk + "<a href=\"a\">a</a><ul class=\"geo-site-list\" <a href=\"b\"", kNoList},
      {"a nested list ends the list; no link is read twice",
       kOk + "<ul class=\"geo-site-list\"><a href=\"a\">a</a><ul class=\"geo-site-list\">"
             "<a href=\"b\">b</a></ul><a href=\"c\">c</a></ul><a href=\"d\">d</a>",
       kList,
       "",
       {{"A", "a"}, {"B", "b"}}},
      {"a site list without links is a list page without subsites",
       SiteListPage("<ul class=\"geo-site-list\">\n</ul>"), kList},
      {"tags are found as text, in comments and scripts too",
       kOk + "<!-- <ul class=\"geo-site-list\"><a href=\"a\">old</a></ul> -->"
             "<script>s = '<ul class=geo-site-list><a href=\"b\">js</a></ul>';</script>",
       kList,
       "",
       {{"Old", "a"}, {"Js", "b"}}},
      {"the list marker wins: the site lists are not looked for",
       kOk + "<ul class=\"geo-site-list\"><a href=\"a\">a</a></ul>"
             "<div id=\"list\"><a href=\"b\">b</a></div><a href=\"c\">c</a>",
       kList,
       "",
       {{"B", "b"}, {"C", "c"}}},
      {"every link rule holds inside the list",
       kOk + "<ul class=\"geo-site-list\"><a href='https://x.org/?a=1&amp;b=2'>"
             "<b>SALT</b> &amp;\n pepper</a><a href=u2 class=x>caf&#233;</a><a href=\"u3\"></a>"
             "</ul>",
       kList,
       "",
       {{"Salt & Pepper", "https://x.org/?a=1&b=2"}, {"Caf\xC3\xA9", "u2"}, {"", "u3"}}},
      {"a link text ended by the list's own </ul> is in the list",
       kOk + "<ul class=\"geo-site-list\"><li><a href=\"a\">one</ul><a href=\"b\">b</a>",
       kList,
       "",
       {{"One", "a"}}},
      {"a link cut inside a list gives nothing from beyond the list",
       kOk + "<ul class=\"geo-site-list\"><a href=\"a\">a</a><a href=\"b>b</ul>"
             "<a href=\"c\">c</a>",
       kList,
       "",
       {{"A", "a"}}},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ReadGeoPage, AListWinsOverStrayWords) {
  const std::string site_list = "<ul class=\"geo-site-list\"><a href=\"a\">one</a></ul>";
  const std::string redirect_head =
      "HTTP/1.0 302 Found\r\nLocation: https://x.craigslist.org/\r\n\r\n";
  const ReadingCase cases[] = {
      {"a subsite named Not Found",
       kOk + "<ul class=\"geo-site-list\"><a href=\"u\">Not Found</a></ul>",
       kList,
       "",
       {{"Not Found", "u"}}},
      {"302 Found in a comment of a page with the list marker",
       kListHead + "<!-- 302 Found --><a href=\"u\">x</a>",
       kList,
       "",
       {{"X", "u"}}},
      {"both words, and a Location line, in a 200 page",
       "HTTP/1.0 200\r\nLocation: https://elsewhere.org/\r\n\r\n<p>302 Found</p>" + site_list +
           "<script>'Not Found'</script>",
       kList,
       "",
       {{"One", "a"}}},
      {"a Location that hides its host, in a 200 page with a list, is no redirect",
       "HTTP/1.0 200\r\nLocation: https://a.org@evil.example/\r\n\r\n<p>302 Found</p>" + site_list,
       kList,
       "",
       {{"One", "a"}}},
      {"a 200 list without links leaves the words to decide",
       kOk + "<ul class=\"geo-site-list\"></ul><p>Not Found</p>", kNotFound},
      {"a 404 holding a list keeps its outcome", "HTTP/1.0 404 Not Found\r\n\r\n" + site_list,
       kNotFound},
      {"a 404 holding the list marker keeps its outcome",
       "HTTP/1.0 404 Not Found\r\n\r\n<div id=\"list\"><a href=\"u\">x</a>", kNotFound},
      {"a 302 holding a list keeps its outcome", redirect_head + site_list, kRedirect,
       "https://x.craigslist.org/"},
      {"a 302 holding the list marker keeps its outcome",
       redirect_head + "<div id=\"list\"><a href=\"u\">x</a>", kRedirect,
       "https://x.craigslist.org/"},
      {"no status line: the words decide", "<h1>Not Found</h1>" + site_list, kNotFound},
      {"a 301 with the words is read by the words",
       "HTTP/1.0 301 Moved\r\nLocation: https://y.org/\r\n\r\n302 Found" + site_list, kRedirect,
       "https://y.org/"},
      {"a 301 without the words holding a list is a list page, as before",
       "HTTP/1.0 301 Moved\r\n\r\n" + site_list,
       kList,
       "",
       {{"One", "a"}}},
  };
  for (const auto& c : cases) Check(c);
}

}  // namespace
