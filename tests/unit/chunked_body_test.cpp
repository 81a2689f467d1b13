// The chunked transfer coding undone as its bytes arrive: whole, and one byte at a time.

#include "http/chunked_body.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using State = ChunkedBodyDecoder::State;

struct Decoded {
  std::string body;
  State state;
  std::size_t taken;
};

// Decodes coded in pieces of piece bytes, as long as the decoder takes more.
Decoded DecodeInPieces(std::string_view coded, std::size_t piece) {
  ChunkedBodyDecoder decoder;
  Decoded decoded{{}, State::kMore, 0};
  while (decoded.taken < coded.size() && decoder.state() == State::kMore) {
    const std::string_view part = coded.substr(decoded.taken, piece);
    const ChunkedBodyDecoder::Step step = decoder.Decode(part, decoded.body);
    decoded.taken += step.taken;
    if (step.state == State::kMore) {
      EXPECT_EQ(step.taken, part.size());
    }
  }
  decoded.state = decoder.state();
  EXPECT_EQ(decoder.problem().empty(), decoded.state != State::kMalformed);
  return decoded;
}

TEST(ChunkedBody, DecodesWholeAndInPieces) {
  const std::string longest_line =
      "5;" + std::string(ChunkedBodyDecoder::kMaxSizeLineBytes - 2, 'e');
  struct Case {
    const char* label;
    std::string coded;
    std::string body;
    State state;
    std::size_t left = 0;  // bytes after the body, not taken
  } cases[] = {
      {"two chunks", "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n", "hello, world", State::kDone},
      {"bare line feeds", "5\nhello\n0\n\n", "hello", State::kDone},
      {"hex in both cases, leading zeros", "0000A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n",
       "0123456789abcdefghijk", State::kDone},
      {"more leading zeros than a size holds digits",
       std::string(20, '0') + "5\r\nhello\r\n" + std::string(20, '0') + "\r\n\r\n", "hello",
       State::kDone},
      {"extensions dropped", "5;name=\"v;a\\\"l\"\r\nhello\r\n0;last\r\n\r\n", "hello",
       State::kDone},
      {"blanks before an extension", "5 \t;x\r\nhello\r\n0 \r\n\r\n", "hello", State::kDone},
      {"the longest chunk-size line", longest_line + "\r\nhello\r\n0\r\n\r\n", "hello",
       State::kDone},
      {"a trailer dropped", "5\r\nhello\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "hello", State::kDone},
      {"line ends and NUL in the data", std::string("4\r\n\r\n\0\n\r\n0\r\n\r\n", 14),
       std::string("\r\n\0\n", 4), State::kDone},
      {"bytes after the end", "1\r\na\r\n0\r\n\r\nHTTP/1.1", "a", State::kDone, 8},
      {"no last chunk", "5\r\nhello\r\n3\r\nab", "helloab", State::kMore},
      {"no trailer end", "5\r\nhello\r\n0\r\nX: 1\r\n", "hello", State::kMore},
      {"no size", "\r\nhello\r\n0\r\n\r\n", "", State::kMalformed},
      {"a size not in hex", "g\r\nhello\r\n0\r\n\r\n", "", State::kMalformed},
      {"a sign", "+5\r\nhello\r\n0\r\n\r\n", "", State::kMalformed},
      {"0x", "0x5\r\nhello\r\n0\r\n\r\n", "", State::kMalformed},
      {"a word after the size", "5 five\r\nhello\r\n0\r\n\r\n", "", State::kMalformed},
      {"a size past 15 hex digits", "1000000000000000\r\nhello\r\n", "", State::kMalformed},
      {"a chunk-size line too long", longest_line + "e\r\nhello\r\n0\r\n\r\n", "",
       State::kMalformed},
      {"a size line without its end", std::string(2000, '0'), "", State::kMalformed},
      {"data longer than its size", "5\r\nhello!\r\n0\r\n\r\n", "hello", State::kMalformed},
      {"a bare CR after the data", "5\r\nhello\r0\r\n\r\n", "hello", State::kMalformed},
      // A hex digit would pass for the next size if it were left for the size line.
      {"one stray byte after the data", "5\r\nhello0\r\n\r\n", "hello", State::kMalformed},
      {"a trailer too long",
       "1\r\na\r\n0\r\nX: " + std::string(ChunkedBodyDecoder::kMaxTrailerBytes, 't') + "\r\n\r\n",
       "a", State::kMalformed},
      {"a trailer too long in all, its lines short",
       "1\r\na\r\n0\r\nX: " + std::string(ChunkedBodyDecoder::kMaxTrailerBytes / 2, 't') +
           "\r\nY: " + std::string(ChunkedBodyDecoder::kMaxTrailerBytes / 2, 't') + "\r\n\r\n",
       "a", State::kMalformed},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {c.coded.size(), std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
      const Decoded decoded = DecodeInPieces(c.coded, piece);
      EXPECT_EQ(decoded.body, c.body);
      EXPECT_EQ(decoded.state, c.state);
      if (c.state == State::kDone) {
        EXPECT_EQ(decoded.taken, c.coded.size() - c.left);
      }
    }
  }
}

}  // namespace
