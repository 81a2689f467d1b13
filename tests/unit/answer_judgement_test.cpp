// The judgements of a geo page's answer by its head: the move to HTTPS and the cut answer.

#include "fetch/answer_judgement.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

constexpr std::string_view kHost = "geo.example.org";
constexpr std::string_view kPath = "/iso/ad";

std::string WithHeader(std::string_view header_lines, std::string_view body) {
  return "HTTP/1.0 200 OK\r\n" + std::string(header_lines) + "\r\n" + std::string(body);
}

std::string Answer(std::string_view status_line, std::string_view headers) {
  return std::string(status_line) + "\r\n" + std::string(headers) + "\r\n<p>moved</p>";
}

TEST(AnswerJudgement, IsCutAnswer) {
  const std::string body(40, 'b');
  const std::string announced = "Content-Length: 40\r\n";
  struct Case {
    const char* label;
    std::string text;
    bool ended_by_deadline;
    bool reached_cap;
    bool cut;
    bool body_cut_short = false;
    bool head_cut_short = false;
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
      {"a chunked body without its last chunk", WithHeader("Transfer-Encoding: chunked\r\n", body),
       false, false, true, true},
      {"a head that never ended", "HTTP/1.1 200 OK\r\nContent-Length: 300\r\nX-", false, false,
       true, false, true},
      {"304 with a length, no body", "HTTP/1.1 304 Not Modified\r\n" + announced + "\r\n", false,
       false, false},
      {"204 with a length, no body", "HTTP/1.1 204 No Content\r\n" + announced + "\r\n", false,
       false, false},
      {"304 with a length, then the deadline", "HTTP/1.1 304 Not Modified\r\n" + announced + "\r\n",
       true, false, false},
      {"100 with a length, no body", "HTTP/1.1 100 Continue\r\n" + announced + "\r\n", false, false,
       false},
      {"304 whose head the deadline cut", "HTTP/1.1 304 Not Modified\r\n" + announced, true, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const GeoPageAnswer answer{
        .text = c.text,
        .ended_by_deadline = c.ended_by_deadline,
        .reached_cap = c.reached_cap,
        .body_cut_short = c.body_cut_short,
        .head_cut_short = c.head_cut_short,
    };
    EXPECT_EQ(IsCutAnswer(answer), c.cut);
  }
}

TEST(AnswerJudgement, MoveToHttps) {
  struct Case {
    const char* label;
    std::string answer;
    bool move;
  } cases[] = {
      {"301",
       Answer("HTTP/1.1 301 Moved Permanently", "Location: https://geo.example.org/iso/ad\r\n"),
       true},
      {"302", Answer("HTTP/1.0 302 Found", "Location: https://geo.example.org/iso/ad\r\n"), true},
      {"303", Answer("HTTP/1.1 303 See Other", "Location: https://geo.example.org/iso/ad\r\n"),
       true},
      {"307",
       Answer("HTTP/1.1 307 Temporary Redirect", "Location: https://geo.example.org/iso/ad\r\n"),
       true},
      {"308", Answer("HTTP/2 308", "Location: https://geo.example.org/iso/ad\r\n"), true},
      {"any case of scheme, host and header name",
       Answer("HTTP/1.1 301 Moved", "LOCATION:\thttpS://GEO.Example.ORG/iso/ad \t\r\n"), true},
      {"the default port",
       Answer("HTTP/1.1 301 Moved", "Location: https://geo.example.org:443/iso/ad\r\n"), true},
      {"a bare line feed ends the header",
       "HTTP/1.1 301 Moved\nServer: x\nLocation: https://geo.example.org/iso/ad\n\n", true},
      {"the first Location counts",
       Answer("HTTP/1.1 301 Moved",
              "Location: https://geo.example.org/iso/ad\r\nLocation: http://x/\r\n"),
       true},

      {"300",
       Answer("HTTP/1.1 300 Multiple Choices", "Location: https://geo.example.org/iso/ad\r\n"),
       false},
      {"304", Answer("HTTP/1.1 304 Not Modified", "Location: https://geo.example.org/iso/ad\r\n"),
       false},
      {"200", Answer("HTTP/1.1 200 OK", "Location: https://geo.example.org/iso/ad\r\n"), false},
      {"no status line", "Location: https://geo.example.org/iso/ad\r\n\r\n", false},
      {"a status of four digits",
       Answer("HTTP/1.1 3010 Moved", "Location: https://geo.example.org/iso/ad\r\n"), false},
      {"two blanks before the status",
       Answer("HTTP/1.1  301 Moved", "Location: https://geo.example.org/iso/ad\r\n"), false},
      {"plain HTTP", Answer("HTTP/1.1 301 Moved", "Location: http://geo.example.org/iso/ad\r\n"),
       false},
      {"another host", Answer("HTTP/1.1 301 Moved", "Location: https://geo.example.net/iso/ad\r\n"),
       false},
      {"a longer host",
       Answer("HTTP/1.1 301 Moved", "Location: https://geo.example.org.evil.test/iso/ad\r\n"),
       false},
      {"a user before the host",
       Answer("HTTP/1.1 301 Moved", "Location: https://me@geo.example.org/iso/ad\r\n"), false},
      {"another port",
       Answer("HTTP/1.1 301 Moved", "Location: https://geo.example.org:8443/iso/ad\r\n"), false},
      {"a port that starts like 443",
       Answer("HTTP/1.1 301 Moved", "Location: https://geo.example.org:4430/iso/ad\r\n"), false},
      {"another path", Answer("HTTP/1.1 301 Moved", "Location: https://geo.example.org/iso/ae\r\n"),
       false},
      {"the path in another case",
       Answer("HTTP/1.1 301 Moved", "Location: https://geo.example.org/ISO/ad\r\n"), false},
      {"a slash more",
       Answer("HTTP/1.1 301 Moved", "Location: https://geo.example.org/iso/ad/\r\n"), false},
      {"a query", Answer("HTTP/1.1 301 Moved", "Location: https://geo.example.org/iso/ad?x\r\n"),
       false},
      {"a relative target", Answer("HTTP/1.1 301 Moved", "Location: /iso/ad\r\n"), false},
      {"no Location", Answer("HTTP/1.1 301 Moved", "Server: x\r\n"), false},
      {"Location inside another header",
       Answer("HTTP/1.1 301 Moved", "X-Location: https://geo.example.org/iso/ad\r\n"), false},
      {"the first Location elsewhere",
       Answer("HTTP/1.1 301 Moved",
              "Location: https://elsewhere.test/iso/ad\r\nLocation: "
              "https://geo.example.org/iso/ad\r\n"),
       false},
      {"a Location in the body only",
       "HTTP/1.1 301 Moved\r\nServer: x\r\n\r\nLocation: https://geo.example.org/iso/ad\r\n",
       false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IsMoveToHttps(c.answer, kHost, kPath), c.move);
  }
}

}  // namespace
