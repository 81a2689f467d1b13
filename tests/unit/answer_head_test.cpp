// The rules that read an answer's head: the status line, a header in the head, the body's
// length and framing, and the connection's options.

#include "http/answer_head.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::string WithHeader(std::string_view header_lines, std::string_view body) {
  return "HTTP/1.0 200 OK\r\n" + std::string(header_lines) + "\r\n" + std::string(body);
}

TEST(AnswerHead, HeadEndsAtTheFirstEmptyLine) {
  constexpr std::size_t npos = std::string_view::npos;
  struct Case {
    const char* label;
    std::string_view answer;
    std::size_t body_start;
  } cases[] = {
      {"CR LF CR LF", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 25},
      {"LF LF", "HTTP/1.1 200 OK\nA: b\n\nbody", 22},
      {"LF CR LF", "HTTP/1.1 200 OK\nA: b\n\r\nbody", 23},
      {"the first of two", "HTTP/1.1 200 OK\r\n\r\n\r\n\r\n", 19},
      {"a bare CR is no line end", "HTTP/1.1 200 OK\r\r\nbody", npos},
      {"no empty line", "HTTP/1.1 200 OK\r\nA: b\r\n", npos},
      {"nothing", "", npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(BodyStart(c.answer), c.body_start);
    EXPECT_EQ(AnswerHead(c.answer), c.answer.substr(0, c.body_start));
  }
}

TEST(AnswerHead, StatusLine) {
  constexpr int kLargest = std::numeric_limits<int>::max();
  struct Case {
    const char* label;
    std::string_view answer;
    std::optional<StatusLine> line;
  } cases[] = {
      {"HTTP/1.1", "HTTP/1.1 200 OK\r\n", StatusLine{1, 1, 200}},
      {"HTTP/1.0 without a reason", "HTTP/1.0 404\r\n", StatusLine{1, 0, 404}},
      {"HTTP/2 without a minor", "HTTP/2 308 x", StatusLine{2, 0, 308}},
      {"a huge version", "HTTP/99999999999.1 200 OK", StatusLine{kLargest, 1, 200}},
      {"ended by LF alone", "HTTP/1.1 503\nRetry", StatusLine{1, 1, 503}},
      {"four digits", "HTTP/1.1 2000 OK", std::nullopt},
      {"two blanks", "HTTP/1.1  200 OK", std::nullopt},
      {"no version", "HTTP/ 200 OK", std::nullopt},
      {"a dot first", "HTTP/.1 200 OK", std::nullopt},
      {"lower case", "http/1.1 200 OK", std::nullopt},
      {"a status on the second line", "X\r\nHTTP/1.1 200 OK", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<StatusLine> line = ReadStatusLine(c.answer);
    ASSERT_EQ(line.has_value(), c.line.has_value());
    if (!line) continue;
    EXPECT_EQ(line->major, c.line->major);
    EXPECT_EQ(line->minor, c.line->minor);
    EXPECT_EQ(line->status, c.line->status);
    EXPECT_EQ(StatusCode(c.answer), c.line->status);
  }
}

TEST(AnswerHead, HeaderValueIsTheFirstOfTheHeadTrimmed) {
  struct Case {
    const char* label;
    std::string_view answer;
    std::optional<std::string_view> value;
  } cases[] = {
      {"trimmed, the first of two",
       "HTTP/1.0 302 Found\r\nlocation: \t/a b\t \r\nLocation: /b\r\n\r\n", "/a b"},
      {"blanks only", "HTTP/1.0 302 Found\r\nLocation: \t \r\n\r\n", ""},
      {"at the end of a head without an empty line", "HTTP/1.0 302 Found\r\nLocation:", ""},
      {"lines ended by LF alone", "HTTP/1.0 302 Found\nX: y\nLOCATION: /a\n\n", "/a"},
      {"inside another name", "HTTP/1.0 302 Found\r\nX-Location: /a\r\n\r\n", std::nullopt},
      {"inside a value", "HTTP/1.0 302 Found\r\nX: Location: /a\r\n\r\n", std::nullopt},
      {"after a bare CR", "HTTP/1.0 302 Found\r\nX: a\rLocation: /a\r\n\r\n", std::nullopt},
      {"the status line", "Location: /a\r\n\r\n", std::nullopt},
      {"in the body", "HTTP/1.0 302 Found\r\nX: a\r\n\r\nLocation: /a\r\n", std::nullopt},
      {"in the body after LF LF", "HTTP/1.0 302 Found\n\nLocation: /a\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(HeaderValue(c.answer, "location:"), c.value);
  }
}

TEST(AnswerHead, CaseFreeCompareTouchesOnlyAsciiLetters) {
  EXPECT_TRUE(SameIgnoringCase("Geo.Example.ORG", "geo.example.org"));
  EXPECT_FALSE(SameIgnoringCase("geo.example.or", "geo.example.org"));
  EXPECT_FALSE(SameIgnoringCase("\xC9", "\xE9"));  // Latin-1 É and é are other bytes
  EXPECT_FALSE(SameIgnoringCase("[", "{"));        // 0x20 apart, but no letters
  EXPECT_TRUE(StartsWithIgnoringCase("Content-LENGTH: 5", "content-length:"));
  EXPECT_FALSE(StartsWithIgnoringCase("Content-Length", "content-length:"));
}

TEST(AnswerHead, ConnectionOptions) {
  struct Case {
    const char* label;
    std::string_view lines;
    bool close;
  } cases[] = {
      {"close", "Connection: close\r\n", true},
      {"any case", "connection: CLOSE\r\n", true},
      {"in a list", "Connection: keep-alive, Close , Upgrade\r\n", true},
      {"in a second line", "Connection: keep-alive\r\nConnection: close\r\n", true},
      {"without blanks", "Connection:upgrade,close\r\n", true},
      {"a longer token", "Connection: closed\r\n", false},
      {"inside a token", "Connection: x-close-y\r\n", false},
      {"another header", "Proxy-Connection: close\r\n", false},
      {"none", "Server: close\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(HasConnectionOption(WithHeader(c.lines, ""), "close"), c.close);
  }
  EXPECT_FALSE(HasConnectionOption("HTTP/1.1 200 OK\r\n\r\nConnection: close\r\n", "close"))
      << "in the body";
}

TEST(AnswerHead, Framing) {
  using enum BodyFraming;
  struct Case {
    const char* label;
    std::string_view head;
    BodyFraming body;
    std::size_t length;
    bool keeps;
  } cases[] = {
      {"1.1, a length", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", kLength, 12, true},
      {"1.1, a length, close", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: Close\r\n\r\n",
       kLength, 12, false},
      {"1.1, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n", kChunked, 0, true},
      {"1.1, neither", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", kToClose, 0, false},
      {"1.0, a length", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", kLength, 3, false},
      {"1.0, a length, keep-alive",
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nConnection: Keep-Alive\r\n\r\n", kLength, 3, true},
      {"1.0, keep-alive and close",
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive, close\r\n\r\n", kLength, 3,
       false},
      {"1.0, neither, keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", kToClose, 0,
       false},
      {"100 Continue", "HTTP/1.1 100 Continue\r\n\r\n", kInterim, 0, true},
      {"103 Early Hints, a length", "HTTP/1.1 103 Early Hints\r\nContent-Length: 5\r\n\r\n",
       kInterim, 0, true},
      {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", kEmpty, 0,
       true},
      {"304 chunked", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", kEmpty, 0,
       true},
      {"a length of zero", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", kLength, 0, true},
      {"both", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       kMalformed, 0, false},
      {"chunked in 1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", kMalformed, 0,
       false},
      {"gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", kMalformed, 0, false},
      {"two codings lines",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       kMalformed, 0, false},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n",
       kMalformed, 0, false},
      {"a length list", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\n", kMalformed, 0, false},
      {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", kMalformed, 0, false},
      {"101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", kMalformed, 0, false},
      {"no status line", "<html>\r\n\r\n", kMalformed, 0, false},
      {"HTTP/0.9", "HTTP/0.9 200 OK\r\n\r\n", kMalformed, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const AnswerFraming framing = FramingOf(c.head);
    EXPECT_EQ(framing.body, c.body);
    if (c.body == kLength) {
      EXPECT_EQ(framing.length, c.length);
    }
    EXPECT_EQ(framing.keeps_connection, c.keeps);
    EXPECT_EQ(framing.problem.empty(), c.body != kMalformed);
  }
}

TEST(AnswerHead, AnnouncedBodyLength) {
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
      {"the end of the header is a bare LF LF", "HTTP/1.0 200 OK\nContent-Length: 5\n\nabcde", 5},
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

}  // namespace
