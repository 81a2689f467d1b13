#include "citylist/geo_page_interpretation.h"
#include "citylist/page_text.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Console bytes as written; an erased line shows as <erase>.
class RecordingConsole final : public ConsoleOutput {
 public:
  std::string bytes;
  void WriteText(std::string_view text) override { bytes += text; }
  void WriteLineEnd() override { bytes += "\r\n"; }
  void EraseCurrentLine() override { bytes += "<erase>"; }
};

struct InterpretationCase {
  const char* label;
  std::string response;
  std::string console;
  std::vector<std::array<std::string, 2>> records;  // city and url of each record, in order
};

// The record line of country "XX Testland" with the given city and url fields.
std::string RecordLine(const std::string& city, const std::string& url) {
  auto quoted = [](const std::string& field) {
    std::string out = "\"";
    for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  return "\"XX\",\"Testland\"," + quoted(city) + "," + quoted(url) + "\r\n";
}

void Check(const InterpretationCase& c) {
  SCOPED_TRACE(c.label);
  CityListText city_list = StartCityList();
  RecordingConsole console;
  InterpretGeoPage("XX", "Testland", c.response, city_list, console);
  EXPECT_EQ(console.bytes, c.console);
  std::string expected = StartCityList();
  for (const auto& [city, url] : c.records) expected += RecordLine(city, url);
  EXPECT_EQ(city_list, expected);
}

const std::string kList = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<div id=\"list\">";

TEST(InterpretGeoPage, Classification) {
  const InterpretationCase cases[] = {
      {"not found",
       "HTTP/1.0 404 Not Found\r\nServer: test\r\n\r\n<h1>Not Found</h1>",
       "<erase>",
       {}},
      {"not found beats a list and a redirect",
       "HTTP/1.0 302 Found\r\n\r\n<div id=\"list\"><a href=\"u\">x</a><script>'Not Found'</script>",
       "<erase>",
       {}},
      {"case matters: not found in small letters is a list page",
       kList + "<a href=\"u\">x</a> not found",
       "\r\n   X at u\r\n",
       {{"X", "u"}}},
      {"a 301 is read as a list page",
       "HTTP/1.0 301 Moved\r\nLocation: https://x.org/\r\n\r\n"
       "<p>moved to the new home of the classifieds</p>",
       "\r\n",
       {}},
  };
  for (const auto& c : cases) Check(c);
}

TEST(InterpretGeoPage, Redirect) {
  const std::string status = "HTTP/1.0 302 Found\r\n";
  const std::string tail = "Content-Length: 0\r\nServer: test\r\n\r\n";
  const InterpretationCase cases[] = {
      {"target with slash",
       status + "Location: https://x.craigslist.org/\r\n" + tail,
       "\r\n   Default redirects to https://x.craigslist.org/\r\n",
       {{"Default", "https://x.craigslist.org/"}}},
      {"target without slash is recorded without, shown with",
       status + "Location: https://x.org\r\n" + tail,
       "\r\n   Default redirects to https://x.org/\r\n",
       {{"Default", "https://x.org"}}},
      {"no Location header: empty target", status + tail, "\r\n   Default redirects to /\r\n", {}},
      {"Location header in small letters is not seen",
       status + "location: https://x.org/\r\n" + tail,
       "\r\n   Default redirects to /\r\n",
       {}},
      {"empty value", status + "Location:\r\n" + tail, "\r\n   Default redirects to /\r\n", {}},
      {"blanks only", status + "Location:    \r\n" + tail, "\r\n   Default redirects to /\r\n", {}},
      {"bare line feeds end the value",
       "HTTP/1.0 302 Found\nLocation: https://x.org/\nServer: test\nContent-Length: 0\n\n",
       "\r\n   Default redirects to https://x.org/\r\n",
       {{"Default", "https://x.org/"}}},
      {"value at the very end",
       status + tail + "Location: https://x.org/",
       "\r\n   Default redirects to https://x.org/\r\n",
       {{"Default", "https://x.org/"}}},
      {"blanks and tabs trimmed",
       status + "Location: \t https://x.org/ \t \r\n" + tail,
       "\r\n   Default redirects to https://x.org/\r\n",
       {{"Default", "https://x.org/"}}},
      {"one-byte slash target",
       status + "Location: /\r\n" + tail,
       "\r\n   Default redirects to /\r\n",
       {}},
      {"one-byte target",
       status + "Location: x\r\n" + tail,
       "\r\n   Default redirects to x/\r\n",
       {}},
      {"control bytes shown as ?, kept in the record",
       status + "Location: http://a\x1b[2J\x07z.org/\r\n" + tail,
       "\r\n   Default redirects to http://a?[2J?z.org/\r\n",
       {{"Default", "http://a\x1b[2J\x07z.org/"}}},
  };
  for (const auto& c : cases) Check(c);
}

TEST(InterpretGeoPage, ListPageLinks) {
  const InterpretationCase cases[] = {
      {"no marker",
       "HTTP/1.0 200 OK\r\n\r\n<a href=\"u\">x</a> and some more text here",
       "\r\n",
       {}},
      {"marker without links", kList + "</div>", "\r\n", {}},
      {"links before the marker are not taken, links after the list are",
       "HTTP/1.0 200 OK\r\n\r\n<a href=\"about\">About</a><div id=\"list\"><a href=\"a\">one</a>"
       "</div><div id=\"list\"><a href=\"b\">two</a></div><a href=\"c\">help</a>",
       "\r\n   One at a\r\n   Two at b\r\n   Help at c\r\n",
       {{"One", "a"}, {"Two", "b"}, {"Help", "c"}}},
      {"quotes, blanks and unquoted addresses",
       kList + "<a href=\"https://a.org/\">a</a><a href='https://b.org/'>b</a>"
               "<a href=https://c.org/>c</a><a href=\n  \"https://d.org/\" class=\"x\">d</a>"
               "<a href=https://e.org/ class=x>e</a>",
       "\r\n   A at https://a.org/\r\n   B at https://b.org/\r\n   C at https://c.org/\r\n"
       "   D at https://d.org/\r\n   E at https://e.org/\r\n",
       {{"A", "https://a.org/"},
        {"B", "https://b.org/"},
        {"C", "https://c.org/"},
        {"D", "https://d.org/"},
        {"E", "https://e.org/"}}},
      {"single-quoted address holding a double quote",
       kList + "<a href='https://a.org/?q=\"x\"'>a</a>",
       "\r\n   A at https://a.org/?q=\"x\"\r\n",
       {{"A", "https://a.org/?q=\"x\""}}},
      {"bold text loses its tags",
       kList + "<a href=\"u\"><b>new york</b></a>",
       "\r\n   New York at u\r\n",
       {{"New York", "u"}}},
      {"empty text and a tag as text give an empty city",
       kList + "<a href=\"u\"></a><a href=\"v\"><span>x</span></a>",
       "\r\n    at u\r\n    at v\r\n",
       {{"", "u"}, {"", "v"}}},
      {"same link twice is recorded twice",
       kList + "<a href=\"u\">x</a><a href=\"u\">x</a>",
       "\r\n   X at u\r\n   X at u\r\n",
       {{"X", "u"}, {"X", "u"}}},
      {"a cut-off page gives no half record: no closing quote",
       kList + "<a href=\"a\">a</a><a href=\"https://b.org/>b</a",
       "\r\n   A at a\r\n",
       {{"A", "a"}}},
      {"no > after the address",
       kList + "<a href=\"a\">a</a><a href=\"b\"",
       "\r\n   A at a\r\n",
       {{"A", "a"}}},
      {"no < after the text",
       kList + "<a href=\"a\">a</a><a href=\"b\">bee",
       "\r\n   A at a\r\n",
       {{"A", "a"}}},
      {"page ends right after <a href=", kList + "<a href=", "\r\n", {}},
      {"page ends one byte after <a href=", kList + "<a href=\"", "\r\n", {}},
      {"unquoted address running to the end", kList + "<a href=https://x.org/", "\r\n", {}},
  };
  for (const auto& c : cases) Check(c);
}

TEST(InterpretGeoPage, CityNamesAndAddresses) {
  const InterpretationCase cases[] = {
      {"mixed case",
       kList + "<a href=\"1\">new york</a><a href=\"2\">SAN FRANCISCO</a>"
               "<a href=\"3\">McAllen</a><a href=\"4\">st. louis</a>"
               "<a href=\"5\">o'hare</a><a href=\"6\">3rd ward</a>",
       "\r\n   New York at 1\r\n   San Francisco at 2\r\n   Mcallen at 3\r\n   St. Louis at 4\r\n"
       "   O'Hare at 5\r\n   3Rd Ward at 6\r\n",
       {{"New York", "1"},
        {"San Francisco", "2"},
        {"Mcallen", "3"},
        {"St. Louis", "4"},
        {"O'Hare", "5"},
        {"3Rd Ward", "6"}}},
      {"bytes from 0x80 up belong to words and stay",
       kList + "<a href=\"1\">montr\xC3\xA9"
               "al</a><a href=\"2\">v\xC3\xA4ster\xC3\xA5s</a>"
               "<a href=\"3\">\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0</a>"
               "<a href=\"4\">\xC3\xA9"
               "cole</a><a href=\"5\">s\x84o paulo</a>",
       "\r\n   Montr\xC3\xA9"
       "al at 1\r\n   V\xC3\xA4ster\xC3\xA5s at 2\r\n"
       "   \xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 at 3\r\n   \xC3\xA9"
       "cole at 4\r\n"
       "   S\x84o Paulo at 5\r\n",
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
       kList +
           "<a href=\"https://x.org/?a=1&amp;b=2\">salt &amp; pepper</a>"
           "<a href=\"2\">&lt;&gt;&quot;&apos;</a><a href=\"3\">caf&#233; caf&#xE9; &#x1F600;</a>"
           "<a href=\"4\">&amp;amp; &bogus; &amp &#0; &#xD800; &#x110000; &#; &#x;</a>",
       "\r\n   Salt & Pepper at https://x.org/?a=1&b=2\r\n   <>\"' at 2\r\n"
       "   Caf\xC3\xA9 Caf\xC3\xA9 \xF0\x9F\x98\x80 at 3\r\n"
       "   &Amp; &Bogus; &Amp &#0; &#Xd800; &#X110000; &#; &#X; at 4\r\n",
       {{"Salt & Pepper", "https://x.org/?a=1&b=2"},
        {"<>\"'", "2"},
        {"Caf\xC3\xA9 Caf\xC3\xA9 \xF0\x9F\x98\x80", "3"},
        {"&Amp; &Bogus; &Amp &#0; &#Xd800; &#X110000; &#; &#X;", "4"}}},
      {"white space collapsed in names, trimmed in addresses",
       kList + "<a href=\" \thttps://x.org/ a\n\">\r\n  san\t\t jose \f</a>",
       "\r\n   San Jose at https://x.org/ a\r\n",
       {{"San Jose", "https://x.org/ a"}}},
      {"control bytes shown as ?, kept in the record",
       kList + "<a href=\"u\x1b[31m\">a\x07"
               "b\x7F"
               "c\x1b"
               "d</a>",
       "\r\n   A?B?C?D at u?[31m\r\n",
       {{"A\x07"
         "B\x7F"
         "C\x1b"
         "D",
         "u\x1b[31m"}}},
  };
  for (const auto& c : cases) Check(c);
}

}  // namespace

namespace {

TEST(RemoveAll, OnePassLeftToRight) {
  EXPECT_EQ(RemoveAll("<<b>b>x<b>", "<b>"), "<b>x");
  EXPECT_EQ(RemoveAll("</b</b>>", "</b>"), "</b>");
  EXPECT_EQ(RemoveAll("", "<b>"), "");
  EXPECT_EQ(RemoveAll("<b><b>", "<b>"), "");
}

}  // namespace
