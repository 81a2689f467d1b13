#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

#include "expected_console.h"

namespace {

constexpr std::string_view kHost = "geo.example.test";

// Records what the driver does; answers fetches from a script, by default with a 50-byte page.
class FakeStages final : public RunStages {
 public:
  std::string key = "y";
  std::map<std::string, std::deque<ResponseText>, std::less<>> scripted_responses;
  bool write_succeeds = true;

  std::string console;
  std::vector<std::uint32_t> pauses;
  std::vector<std::string> fetched;
  std::vector<std::string> interpreted;
  std::vector<CityListText> written;
  int set_ups = 0;

  void SetUpConsole() override { ++set_ups; }
  void WriteText(std::string_view text) override { console += text; }
  void WriteLineEnd() override { console += "\r\n"; }
  std::string WaitForKey() override { return key; }
  void Pause(std::uint32_t milliseconds) override { pauses.push_back(milliseconds); }

  ResponseText FetchGeoPage(std::string_view host, std::string_view path) override {
    fetched.push_back(std::string(host) + std::string(path));
    auto script = scripted_responses.find(path);
    if (script == scripted_responses.end() || script->second.empty()) return ResponseText(50, 'x');
    ResponseText response = script->second.front();
    script->second.pop_front();
    return response;
  }

  void InterpretGeoPage(std::string_view code, std::string_view name, ResponseText& response,
                        CityListText& city_list) override {
    interpreted.push_back(std::string(code) + "|" + std::string(name));
    console += "<" + std::to_string(response.size()) + ">\r\n";
    AppendCityRecord(city_list, code, name, "City", "url");
  }

  std::error_code WriteCityList(const CityListText& city_list) override {
    written.push_back(city_list);
    if (write_succeeds) return {};
    return std::make_error_code(std::errc::permission_denied);
  }

  void FailFirstAttempts(const std::string& path, int failures, std::size_t failed_size = 0) {
    for (int i = 0; i < failures; ++i)
      scripted_responses[path].push_back(ResponseText(failed_size, 'x'));
  }
};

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
    FakeStages stages;
    stages.key = key;
    EXPECT_EQ(RunProgram(stages, kHost), kExitSuccess);
    EXPECT_EQ(stages.console, std::string(kBannerAndPrompt) + "ABORTING.\r\n\r\n");
    EXPECT_EQ(stages.set_ups, 1);
    EXPECT_TRUE(stages.fetched.empty());
    EXPECT_TRUE(stages.written.empty());
  }
}

TEST(RunProgram, CompletedSweepVisitsEveryCountryInOrder) {
  for (std::string key : {"y", "Y"}) {
    FakeStages stages;
    stages.key = key;
    EXPECT_EQ(RunProgram(stages, kHost), kExitSuccess);

    ASSERT_EQ(stages.fetched.size(), 246u);
    EXPECT_EQ(stages.fetched[0], "geo.example.test/iso/ad");
    EXPECT_EQ(stages.fetched[75], "geo.example.test/iso/uk");
    EXPECT_EQ(stages.fetched[245], "geo.example.test/iso/zw");
    ASSERT_EQ(stages.interpreted.size(), 246u);
    EXPECT_EQ(stages.interpreted[75], "UK|United Kingdom");
    EXPECT_EQ(stages.interpreted[25], "BL|Saint Barth\xE9lemy");

    const std::string& out = stages.console;
    EXPECT_EQ(out.rfind(kBannerAndPrompt, 0), 0u);
    EXPECT_NE(out.find("\r\n\r\n1/246: Andorra...<50>\r\n2/246: United Arab Emirates...<50>"),
              std::string::npos);
    EXPECT_NE(out.find("<50>\r\n9/246: Angola...<50>"), std::string::npos);
    EXPECT_NE(out.find("<50>\r\n99/246: Hungary...<50>\r\n100/246: Indonesia...<50>"),
              std::string::npos);
    EXPECT_NE(out.find("<50>\r\n76/246: United Kingdom...<50>"), std::string::npos);
    EXPECT_TRUE(
        out.ends_with("246/246: Zimbabwe...<50>\r\n\r\nDone\r\n"
                      "Output written to CLcitylist.csv\r\n\r\n"));
    EXPECT_TRUE(stages.pauses.empty());

    ASSERT_EQ(stages.written.size(), 1u);
    EXPECT_TRUE(stages.written[0].starts_with(StartCityList()));
    EXPECT_NE(stages.written[0].find("\"UK\",\"United Kingdom\",\"City\",\"url\"\r\n"),
              std::string::npos);
  }
}

TEST(RunProgram, FiftyBytesIsAPageFortyNineIsAFailure) {
  FakeStages accepted;
  accepted.scripted_responses["/iso/ad"] = {ResponseText(50, 'a')};
  RunProgram(accepted, kHost);
  EXPECT_EQ(accepted.fetched.size(), 246u);
  EXPECT_TRUE(accepted.pauses.empty());

  FakeStages retried;
  retried.FailFirstAttempts("/iso/ad", 1, 49);
  RunProgram(retried, kHost);
  EXPECT_EQ(retried.fetched.size(), 247u);
  EXPECT_EQ(retried.pauses, std::vector<std::uint32_t>{4000});
  EXPECT_NE(retried.console.find("1/246: Andorra....<50>\r\n"), std::string::npos);
}

TEST(RunProgram, FiveFailuresThenASuccessLeaveEightPoints) {
  FakeStages stages;
  stages.FailFirstAttempts("/iso/uk", 5, 10);
  EXPECT_EQ(RunProgram(stages, kHost), kExitSuccess);
  EXPECT_NE(stages.console.find("\r\n76/246: United Kingdom........<50>\r\n77/246: Grenada"),
            std::string::npos);
  EXPECT_EQ(stages.pauses, std::vector<std::uint32_t>(5, 4000));
  EXPECT_EQ(stages.fetched.size(), 246u + 5u);
  EXPECT_EQ(stages.written.size(), 1u);
}

TEST(RunProgram, SixFailuresEndTheRunWithoutAFile) {
  FakeStages stages;
  stages.FailFirstAttempts("/iso/ad", 6);
  EXPECT_EQ(RunProgram(stages, kHost), kExitFailure);
  EXPECT_EQ(stages.console, std::string(kBannerAndPrompt) +
                                "1/246: Andorra........\r\n"
                                "  Could not download http://geo.example.test/iso/ad\r\n"
                                "  Fatal Error: Internet connection problems -- aborting.\r\n"
                                "\r\n");
  EXPECT_EQ(stages.pauses, std::vector<std::uint32_t>(5, 4000));
  EXPECT_EQ(stages.fetched, std::vector<std::string>(6, "geo.example.test/iso/ad"));
  EXPECT_TRUE(stages.interpreted.empty());
  EXPECT_TRUE(stages.written.empty());
}

TEST(RunProgram, SixFailuresLaterInTheSweepStopThere) {
  FakeStages stages;
  stages.FailFirstAttempts("/iso/gd", 6, 49);
  EXPECT_EQ(RunProgram(stages, kHost), kExitFailure);
  EXPECT_TRUE(
      stages.console.ends_with("<50>\r\n77/246: Grenada........\r\n"
                               "  Could not download http://geo.example.test/iso/gd\r\n"
                               "  Fatal Error: Internet connection problems -- aborting.\r\n"
                               "\r\n"));
  EXPECT_EQ(stages.interpreted.size(), 76u);
  EXPECT_TRUE(stages.written.empty());
}

TEST(RunProgram, FileThatCannotBeWrittenIsReportedAndFails) {
  FakeStages stages;
  stages.write_succeeds = false;
  EXPECT_EQ(RunProgram(stages, kHost), kExitFailure);
  EXPECT_TRUE(stages.console.ends_with(
      "\r\n\r\nDone\r\n  Could not write CLcitylist.csv: Permission denied\r\n\r\n"));
}

}  // namespace
