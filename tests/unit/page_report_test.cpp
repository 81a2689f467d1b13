#include "run/page_report.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fake_world.h"

namespace {

using Subsites = std::vector<std::array<std::string, 2>>;  // name and address of each subsite

GeoPageReading Redirect(std::string target, bool hides_host) {
  GeoPageReading reading;
  reading.outcome = GeoPageOutcome::kRedirect;
  reading.redirect_target = std::move(target);
  reading.redirect_hides_host = hides_host;
  return reading;
}

GeoPageReading List(const Subsites& subsites) {
  GeoPageReading reading;
  reading.outcome = GeoPageOutcome::kList;
  for (const auto& [name, url] : subsites) reading.subsites.Add(name, url);
  return reading;
}

GeoPageReading NoList(std::string first_line) {
  GeoPageReading reading;
  reading.outcome = GeoPageOutcome::kNoList;
  reading.first_line = std::move(first_line);
  return reading;
}

std::vector<std::string> Shown(const GeoPageReading& reading) {
  FakeConsole console;
  RunOutput output(console, false);
  ShowGeoPage(reading, output);
  return console.writes;
}

std::string Recorded(const GeoPageReading& reading) {
  CityListText list;
  AppendGeoPageRecords(list, "AR", "Argentina", reading);
  return list;
}

std::string Record(std::string_view city, std::string_view url) {
  return "\"AR\",\"Argentina\",\"" + std::string(city) + "\",\"" + std::string(url) + "\"\r\n";
}

TEST(PageReport, RedirectIsShownWithItsSlashAndRecordedWhenUsable) {
  const struct {
    const char* label;
    std::string target;
    std::string shown;
    std::string recorded;
    bool hides_host = false;  // what page reading found
  } cases[] = {
      {"address with its slash", "https://x.org/", "https://x.org/",
       Record("Default", "https://x.org/")},
      {"address without a slash: only the screen gets one", "https://x.org", "https://x.org/",
       Record("Default", "https://x.org")},
      {"two bytes", "ab", "ab/", Record("Default", "ab")},
      {"one byte", "x", "x/", ""},
      {"a slash alone", "/", "/", ""},
      {"empty", "", "/", ""},
      {"control bytes: shown safe, recorded as they are", "http://a\x1b[2J.org/",
       "http://a?[2J.org/", Record("Default", "http://a\x1b[2J.org/")},
      {"a host hidden behind a user name: shown, not recorded",
       "https://geo.craigslist.org@evil.example/iso/ad",
       "https://geo.craigslist.org@evil.example/iso/ad/", "", true},
      {"page reading's judgement alone counts: an @ it let pass is recorded", "https://x.org/@a",
       "https://x.org/@a/", Record("Default", "https://x.org/@a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const GeoPageReading reading = Redirect(c.target, c.hides_host);
    EXPECT_EQ(Shown(reading),
              std::vector<std::string>{"\r\n   Default redirects to " + c.shown + "\r\n"});
    EXPECT_EQ(Recorded(reading), c.recorded);
    // A redirect that records nothing counts among the answers without a list.
    EXPECT_EQ(HoldsNoList(reading), c.recorded.empty());
  }
}

TEST(PageReport, ListIsShownAndRecordedOneSubsiteALineInPageOrder) {
  const Subsites subsites = {
      {"New York", "https://newyork.craigslist.org/"},
      {"", ""},
      {"Bell\x07", "https://a\x1b[31m.org/"},
      {"Say \"Hi\"", "https://b.org/?q=\"x\""},
  };
  EXPECT_EQ(Shown(List(subsites)),
            std::vector<std::string>{"\r\n"
                                     "   New York at https://newyork.craigslist.org/\r\n"
                                     "    at \r\n"
                                     "   Bell? at https://a?[31m.org/\r\n"
                                     "   Say \"Hi\" at https://b.org/?q=\"x\"\r\n"});
  EXPECT_EQ(Recorded(List(subsites)), Record("New York", "https://newyork.craigslist.org/") +
                                          Record("", "") +
                                          Record("Bell\x07", "https://a\x1b[31m.org/") +
                                          Record("Say \"\"Hi\"\"", "https://b.org/?q=\"\"x\"\""));

  EXPECT_EQ(Shown(List({})), std::vector<std::string>{"\r\n"});
  EXPECT_EQ(Recorded(List({})), "");
}

// A page of a million bytes of lines goes out in parts, each of whole lines, none lost.
TEST(PageReport, HugeListIsShownInPartsOfWholeLines) {
  Subsites subsites;
  std::string expected = "\r\n";
  for (int i = 0; i < 40000; ++i) {
    const std::string url = "https://site" + std::to_string(i) + ".example.org/";
    subsites.push_back({"Site", url});
    expected += "   Site at " + url + "\r\n";
  }
  const std::vector<std::string> writes = Shown(List(subsites));
  ASSERT_GE(writes.size(), 2u);
  std::string joined;
  for (const std::string& part : writes) {
    EXPECT_TRUE(part.ends_with("\r\n"));
    joined += part;
  }
  EXPECT_EQ(joined, expected);
}

// A name as large as a page is never held whole a second time: it goes out in parts of about a
// write's size that split no character, and together they are the line made safe.
TEST(PageReport, HugeNameIsShownInPartsOfWholeCharacters) {
  std::string name = "X";
  std::string shown_name = "X";
  for (int i = 0; i < 700000; ++i) {
    name += "\xC3\xA9\x1b\xF0\x9F\x98\x80";
    shown_name += "\xC3\xA9?\xF0\x9F\x98\x80";
  }
  const std::vector<std::string> writes =
      Shown(List({{"a", "1"}, {name, "https://huge.example.org/"}, {"b", "2"}}));
  ASSERT_GE(writes.size(), 4u);
  std::string joined;
  for (const std::string& part : writes) {
    EXPECT_LE(part.size(), (std::size_t{2} << 20) + 16);  // two writes' worth at most
    const auto first = static_cast<unsigned char>(part.front());
    EXPECT_FALSE(first >= 0x80 && first <= 0xBF) << "a part starts inside a character";
    joined += part;
  }
  // Compared whole, without a dump of megabytes when they differ.
  EXPECT_TRUE(joined == "\r\n   a at 1\r\n   " + shown_name +
                            " at https://huge.example.org/\r\n   b at 2\r\n");
}

// A page whose records would pass the bound adds none of them and takes no room for them; the
// same page fits a bound that is exactly its size.
TEST(PageReport, RecordsPastTheBoundAreRefusedBeforeAnyIsBuilt) {
  const GeoPageReading reading = List({{"New York", "https://newyork.craigslist.org/"},
                                       {"Albany", "https://albany.craigslist.org/"}});
  const std::string records = Recorded(reading);
  CityListText list = StartCityList();
  const CityListText before = list;
  const std::size_t capacity_before = list.capacity();
  EXPECT_FALSE(
      AppendGeoPageRecords(list, "AR", "Argentina", reading, before.size() + records.size() - 1));
  EXPECT_EQ(list, before);
  EXPECT_EQ(list.capacity(), capacity_before);
  EXPECT_TRUE(
      AppendGeoPageRecords(list, "AR", "Argentina", reading, before.size() + records.size()));
  EXPECT_EQ(list, before + records);
}

TEST(PageReport, AnswerWithoutAListShowsItsFirstLineAndRecordsNothing) {
  EXPECT_EQ(Shown(NoList("HTTP/1.0 301 Moved Permanently")),
            std::vector<std::string>{
                "\r\n   No list of subsites in this answer: HTTP/1.0 301 Moved Permanently\r\n"});
  EXPECT_EQ(Shown(NoList("HTTP/1.0 403 \x1b]0;x\x07\xC2\x9B")),
            std::vector<std::string>{
                "\r\n   No list of subsites in this answer: HTTP/1.0 403 ?]0;x??\r\n"});
  EXPECT_EQ(Shown(NoList("")),
            std::vector<std::string>{"\r\n   No list of subsites in this answer: \r\n"});
  EXPECT_EQ(Recorded(NoList("HTTP/1.0 301 Moved Permanently")), "");
}

TEST(PageReport, CountryWithoutAPageErasesItsLineAndRecordsNothing) {
  GeoPageReading reading;
  reading.outcome = GeoPageOutcome::kNotFound;
  EXPECT_EQ(Shown(reading), std::vector<std::string>{"<erase>"});
  EXPECT_EQ(Recorded(reading), "");
}

}  // namespace
