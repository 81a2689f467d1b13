// The rule that tells an answer cut short from a whole one, from its header and how its
// receiving ended.

#include "fetch/cut_answer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

std::string WithHeader(std::string_view header_lines, std::string_view body) {
  return "HTTP/1.0 200 OK\r\n" + std::string(header_lines) + "\r\n" + std::string(body);
}

TEST(CutAnswer, AnnouncedBodyLength) {
  constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* label;
    std::string response;
    std::optional<std::size_t> length;
  } cases[] = {
      {"plain", WithHeader("Content-Length: 10\r\n", "x"), 10},
      {"any case, no blank", WithHeader("cOnTeNt-LeNgTh:10\r\n", ""), 10},
      {"blanks and tabs around", WithHeader("Content-Length: \t 42\t \r\n", ""), 42},
      {"among other lines", WithHeader("Server: x\r\nContent-Length: 7\r\nX: y\r\n", ""), 7},
      {"a line ended by LF alone", "HTTP/1.0 200 OK\nContent-Length: 3\n\r\n\r\nabc", 3},
      {"zero", WithHeader("Content-Length: 0\r\n", ""), 0},
      {"leading zeros", WithHeader("Content-Length: 007\r\n", ""), 7},
      {"too large for any answer", WithHeader("Content-Length: 99999999999999999999999\r\n", ""),
       kLargest},
      {"no header line", WithHeader("Server: x\r\n", "Content-Length: 5\r\n"), std::nullopt},
      {"no end of the header", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nabcde", std::nullopt},
      {"the end of the header is a bare LF LF", "HTTP/1.0 200 OK\nContent-Length: 5\n\nabcde",
       std::nullopt},
      {"only in the body", WithHeader("", "\r\nContent-Length: 5\r\n"), std::nullopt},
      {"the status line", "Content-Length: 5\r\n\r\nabcde", std::nullopt},
      {"after a bare CR", WithHeader("X: a\rContent-Length: 5\r\n", ""), std::nullopt},
      {"inside another name", WithHeader("X-Content-Length: 5\r\n", ""), std::nullopt},
      {"a blank before the colon", WithHeader("Content-Length : 5\r\n", ""), std::nullopt},
      {"twice, equal", WithHeader("Content-Length: 5\r\nContent-Length: 5\r\n", ""), std::nullopt},
      {"twice, one malformed", WithHeader("Content-Length: x\r\nContent-Length: 5\r\n", ""),
       std::nullopt},
      {"a unit", WithHeader("Content-Length: 99999 bytes\r\n", ""), std::nullopt},
      {"a plus sign", WithHeader("Content-Length: +5\r\n", ""), std::nullopt},
      {"negative", WithHeader("Content-Length: -1\r\n", ""), std::nullopt},
      {"empty", WithHeader("Content-Length:\r\n", ""), std::nullopt},
      {"blanks only", WithHeader("Content-Length:  \r\n", ""), std::nullopt},
      {"two numbers", WithHeader("Content-Length: 1 0\r\n", ""), std::nullopt},
      {"hexadecimal", WithHeader("Content-Length: 0x10\r\n", ""), std::nullopt},
      {"a list", WithHeader("Content-Length: 5, 5\r\n", ""), std::nullopt},
      {"a CR before the line end", WithHeader("Content-Length: 5\r\r\n", ""), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(AnnouncedBodyLength(c.response), c.length);
  }
}

TEST(CutAnswer, IsCutAnswer) {
  const std::string body(40, 'b');
  const std::string announced = "Content-Length: 40\r\n";
  struct Case {
    const char* label;
    std::string text;
    bool ended_by_deadline;
    bool reached_cap;
    bool cut;
  } cases[] = {
      {"announced, arrived whole", WithHeader(announced, body), false, false, false},
      {"announced, arrived whole, then the deadline", WithHeader(announced, body), true, false,
       false},
      {"announced, a byte short", WithHeader(announced, body.substr(1)), false, false, true},
      {"announced, short at the deadline", WithHeader(announced, body.substr(9)), true, false,
       true},
      {"announced, only the header", WithHeader(announced, ""), false, false, true},
      {"announced, longer body", WithHeader(announced, body + "more"), false, false, false},
      {"announced, short at the cap", WithHeader(announced, body.substr(9)), false, true, false},
      {"announced zero, no body", WithHeader("Content-Length: 0\r\n", ""), true, false, false},
      {"none, closed", WithHeader("", body), false, false, false},
      {"none, the deadline", WithHeader("", body), true, false, true},
      {"none, the deadline at the cap", WithHeader("", body), true, true, false},
      {"twice, short, closed", WithHeader(announced + announced, "b"), false, false, false},
      {"twice, short, the deadline", WithHeader(announced + announced, "b"), true, false, true},
      {"malformed, short, closed", WithHeader("Content-Length: 40 bytes\r\n", "b"), false, false,
       false},
      {"no end of the header, closed", "HTTP/1.0 200 OK\r\nContent-Length: 40\r\n", false, false,
       false},
      {"no end of the header, the deadline", "HTTP/1.0 200 OK\r\nContent-Length: 40\r\n", true,
       false, true},
      {"nothing at all, closed", "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const GeoPageAnswer answer{
        .text = c.text, .ended_by_deadline = c.ended_by_deadline, .reached_cap = c.reached_cap};
    EXPECT_EQ(IsCutAnswer(answer), c.cut);
  }
}

}  // namespace
