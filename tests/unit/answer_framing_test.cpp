// Where an answer ends on a kept connection, and what of it the page reading gets: given whole,
// and one byte at a time.

#include "http/answer_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using State = AnswerFramer::State;

TEST(AnswerFraming, EndsWhereItsFramingSays) {
  const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunks = "2\r\nhe\r\n3;x=y\r\nllo\r\n0\r\nT: 1\r\n\r\n";
  struct Case {
    const char* label;
    std::string received;
    bool then_end;  // the receiving ends after the bytes
    State state;
    std::string text;
    bool keeps = false;
    bool cut_short = false;
    std::size_t max_bytes = 1 << 20;
    // Given one byte at a time, bytes after the answer come in a read of their own, which the
    // answer's end leaves unread: the next request's check of the connection sees them.
    bool in_pieces = true;
  } cases[] = {
      {"a length", ok_head + "hello", false, State::kEnded, ok_head + "hello", true},
      {"a length, then bytes of no answer", ok_head + "hello!", false, State::kEnded,
       ok_head + "hello", false, false, 1 << 20, false},
      {"a length, Connection: close",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false, State::kEnded,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"},
      {"a length of zero", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", false, State::kEnded,
       "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", true},
      {"a length, short at the close", ok_head + "hel", true, State::kEnded, ok_head + "hel"},
      {"chunked", chunked_head + chunks, false, State::kEnded, chunked_head + "hello", true},
      {"chunked, then bytes of no answer", chunked_head + chunks + "H", false, State::kEnded,
       chunked_head + "hello", false, false, 1 << 20, false},
      {"chunked, without its last chunk", chunked_head + "2\r\nhe\r\n", true, State::kEnded,
       chunked_head + "he", false, true},
      {"chunked, a bad size", chunked_head + "2\r\nhe\r\nzz\r\n", false, State::kMalformed, {}},
      {"100 Continue skipped", "HTTP/1.1 100 Continue\r\n\r\n" + ok_head + "hello", false,
       State::kEnded, ok_head + "hello", true},
      {"two interim answers",
       "HTTP/1.1 100 Continue\nX: y\n\nHTTP/1.1 103 Hints\r\n\r\n" + ok_head + "hello", false,
       State::kEnded, ok_head + "hello", true},
      {"to the close", "HTTP/1.1 200 OK\r\n\r\nall of it", true, State::kEnded,
       "HTTP/1.1 200 OK\r\n\r\nall of it"},
      {"to the close, not yet closed", "HTTP/1.1 200 OK\r\n\r\nall of it", false, State::kMore,
       "HTTP/1.1 200 OK\r\n\r\nall of it"},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, State::kEnded,
       "HTTP/1.1 204 No Content\r\n\r\n", true},
      {"an HTTP/1.0 answer with a length", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
       State::kEnded, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"both framings",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
       false,
       State::kMalformed,
       {}},
      {"a head past its bound",
       "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x'),
       false,
       State::kMalformed,
       {}},
      {"no status line", "<html>\n\n</html>", false, State::kMalformed, {}},
      {"a head cut by the close", "HTTP/1.1 200 OK\r\nContent-Le", true, State::kEnded,
       "HTTP/1.1 200 OK\r\nContent-Le"},
      {"nothing, then the close", "", true, State::kEnded, ""},
      {"a length past the cap", ok_head + "hello", false, State::kFull, ok_head + "hel", false,
       false, ok_head.size() + 3},
      {"chunked past the cap", chunked_head + chunks, false, State::kFull, chunked_head + "hel",
       false, false, chunked_head.size() + 3},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {c.received.size(), std::size_t{c.in_pieces ? 1u : 0u}}) {
      if (piece == 0) continue;
      SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
      AnswerFramer framer(c.max_bytes);
      for (std::size_t at = 0; at < c.received.size() && framer.state() == State::kMore;
           at += piece) {
        framer.Take(std::string_view(c.received).substr(at, piece));
      }
      if (c.then_end) framer.TakeEnd();
      EXPECT_EQ(framer.state(), c.state);
      if (c.state != State::kMalformed) {
        EXPECT_EQ(framer.text(), c.text);
      }
      EXPECT_EQ(framer.problem().empty(), c.state != State::kMalformed);
      EXPECT_EQ(framer.keeps_connection(), c.keeps);
      EXPECT_EQ(framer.body_cut_short(), c.cut_short);
      EXPECT_EQ(framer.started(), !c.received.empty());
    }
  }
}

}  // namespace
