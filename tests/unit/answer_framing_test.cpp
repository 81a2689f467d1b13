// Where an answer ends on a kept connection, and what of it the page reading gets: given whole,
// and one byte at a time.

#include "http/answer_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using State = AnswerFramer::State;
using Connection = AnswerFramer::Connection;
using End = AnswerFramer::ReceivingEnd;

// Gives the framer received in pieces of piece bytes, as reads would, until it wants no more.
void TakeInPieces(AnswerFramer& framer, std::string_view received, std::size_t piece) {
  for (std::size_t at = 0; at < received.size() && framer.state() == State::kMore; at += piece) {
    framer.Take(received.substr(at, piece));
  }
}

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
    Connection connection = Connection::kKept;
    End end = End::kClosed;  // how the receiving ends, for then_end
    bool head_cut = false;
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
       "HTTP/1.1 200 OK\r\nContent-Le", false, false, 1 << 20, true, Connection::kKept,
       End::kClosed, true},
      {"a head cut by a reset", "HTTP/1.1 200 OK\r\nContent-Length: 300\r\nX-", true, State::kEnded,
       "HTTP/1.1 200 OK\r\nContent-Length: 300\r\nX-", false, false, 1 << 20, true,
       Connection::kKept, End::kBroken, true},
      {"an interim answer, then the close", "HTTP/1.1 100 Continue\r\n\r\n", true, State::kEnded,
       "", false, false, 1 << 20, true, Connection::kKept, End::kClosed, true},
      {"a fragment without a status line",
       "<li><a href=\"https://x.example/\">x</a>",
       false,
       State::kMalformed,
       {}},
      {"a first line that is no status line", "HTTP/1.1 OK\r\n\r\n", false, State::kMalformed, {}},
      {"a first line past its bound",
       "HTTP/1.1 200 " + std::string(9000, 'x'),
       false,
       State::kMalformed,
       {}},
      {"304 with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 300\r\n\r\n", false,
       State::kEnded, "HTTP/1.1 304 Not Modified\r\nContent-Length: 300\r\n\r\n", true},
      {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 300\r\n\r\n", false,
       State::kEnded, "HTTP/1.1 204 No Content\r\nContent-Length: 300\r\n\r\n", true},
      {"nothing, then the close", "", true, State::kEnded, ""},
      {"a length past the cap", ok_head + "hello", false, State::kFull, ok_head + "hel", false,
       false, ok_head.size() + 3},
      {"chunked past the cap", chunked_head + chunks, false, State::kFull, chunked_head + "hel",
       false, false, chunked_head.size() + 3},
      {"chunked, the cap at the end of the data", chunked_head + chunks, false, State::kEnded,
       chunked_head + "hello", true, false, chunked_head.size() + 5},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {c.received.size(), std::size_t{c.in_pieces ? 1u : 0u}}) {
      if (piece == 0) continue;
      SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
      AnswerFramer framer(c.max_bytes, c.connection);
      TakeInPieces(framer, c.received, piece);
      if (c.then_end) framer.TakeEnd(c.end);
      EXPECT_EQ(framer.state(), c.state);
      if (c.state != State::kMalformed) {
        EXPECT_EQ(framer.text(), c.text);
      }
      EXPECT_EQ(framer.problem().empty(), c.state != State::kMalformed);
      EXPECT_EQ(framer.keeps_connection(), c.keeps);
      EXPECT_EQ(framer.body_cut_short(), c.cut_short);
      EXPECT_EQ(framer.head_cut_short(), c.head_cut);
      EXPECT_EQ(framer.started(), !c.received.empty());
    }
  }
}

// An answer to a request on a connection of its own, which is closed after it: framed as on a
// kept connection where it can be, and read as older hosts answer where it cannot.
TEST(AnswerFraming, AnswerOnAConnectionOfItsOwn) {
  const std::string list = "<ul class=\"geo-site-list\"><li><a href=\"https://a.example/\">a</a>";
  struct Case {
    const char* label;
    std::string received;
    bool then_end;
    End end;
    State state;
    std::string text;
    bool head_cut = false;
    bool cut_short = false;
    std::size_t max_bytes = 1 << 20;
  } cases[] = {
      {"no status line: to the close", list, true, End::kClosed, State::kEnded, list},
      {"no status line: not ended before the close", list, false, End::kClosed, State::kMore, list},
      {"no status line: to a reset", list, true, End::kBroken, State::kEnded, list},
      {"no status line: at the cap", list, false, End::kClosed, State::kFull, list.substr(0, 10),
       false, false, 10},
      {"a first line that is no status line", "HTTP/1.1 OK\r\n\r\n" + list, true, End::kClosed,
       State::kEnded, "HTTP/1.1 OK\r\n\r\n" + list},
      {"a head past 64 KiB: to the close",
       "HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'x') + "\r\n\r\n" + list, true, End::kClosed,
       State::kEnded, "HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'x') + "\r\n\r\n" + list},
      {"a head that the close ends", "HTTP/1.0 200 OK\r\nContent-Length: 300\r\nX-", true,
       End::kClosed, State::kEnded, "HTTP/1.0 200 OK\r\nContent-Length: 300\r\nX-"},
      {"a Location as the last bytes, then the close",
       "HTTP/1.0 302 Found\r\nLocation: https://a.example/", true, End::kClosed, State::kEnded,
       "HTTP/1.0 302 Found\r\nLocation: https://a.example/"},
      {"a head cut by a reset", "HTTP/1.0 200 OK\r\nContent-Length: 300\r\nX-", true, End::kBroken,
       State::kEnded, "HTTP/1.0 200 OK\r\nContent-Length: 300\r\nX-", true},
      {"a length, ended without the close", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       false, End::kClosed, State::kEnded, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"a body longer than its length ends at the length",
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello, and more", false, End::kClosed,
       State::kEnded, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"a head in bare line feeds", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", false, End::kClosed,
       State::kEnded, "HTTP/1.0 200 OK\nContent-Length: 2\n\nok"},
      {"chunked, decoded",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
       End::kClosed, State::kEnded, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nhello"},
      {"chunked, without its last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true, End::kClosed,
       State::kEnded, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nhello", false, true},
      {"two different lengths",
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       false,
       End::kClosed,
       State::kMalformed,
       {}},
      {"a length that is no number",
       "HTTP/1.0 200 OK\r\nContent-Length: 5 bytes\r\n\r\nhello",
       false,
       End::kClosed,
       State::kMalformed,
       {}},
      {"304 with a length", "HTTP/1.0 304 Not Modified\r\nContent-Length: 300\r\n\r\n", false,
       End::kClosed, State::kEnded, "HTTP/1.0 304 Not Modified\r\nContent-Length: 300\r\n\r\n"},
      {"to the close", "HTTP/1.0 200 OK\r\n\r\n" + list, true, End::kClosed, State::kEnded,
       "HTTP/1.0 200 OK\r\n\r\n" + list},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {c.received.size(), std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
      AnswerFramer framer(c.max_bytes, Connection::kOneAnswer);
      TakeInPieces(framer, c.received, piece);
      if (c.then_end) framer.TakeEnd(c.end);
      EXPECT_EQ(framer.state(), c.state);
      if (c.state != State::kMalformed) {
        EXPECT_EQ(framer.text(), c.text);
      }
      EXPECT_EQ(framer.head_cut_short(), c.head_cut);
      EXPECT_EQ(framer.body_cut_short(), c.cut_short);
    }
  }
}

// A chunked body decoded up to the cap is held once: its room never grows past the cap, however
// the chunks fall against it.
TEST(AnswerFraming, ChunkedBodyAtTheCapTakesNoRoomPastIt) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  constexpr std::size_t kCap = 3u << 20;
  std::string coded = head;
  for (std::size_t body = 0; body < 2 * kCap; body += 1000)
    coded += "3e8\r\n" + std::string(1000, 'x') + "\r\n";
  for (const Connection connection : {Connection::kKept, Connection::kOneAnswer}) {
    SCOPED_TRACE(connection == Connection::kKept ? "kept" : "one answer");
    AnswerFramer framer(kCap, connection);
    for (std::size_t at = 0; at < coded.size() && framer.state() == State::kMore; at += 16384) {
      framer.Take(std::string_view(coded).substr(at, 16384));
    }
    EXPECT_EQ(framer.state(), State::kFull);
    EXPECT_EQ(framer.text(), head + std::string(kCap - head.size(), 'x'));
    EXPECT_LE(framer.text().capacity(), kCap);
  }
}

}  // namespace
