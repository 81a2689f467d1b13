// libFuzzer target for the rules that read an answer's head, the chunked decoder and the framing
// of an answer: any bytes must be read without a crash, in bounded time, and given in pieces of
// any size they must give what they give whole. The first byte picks the size of the pieces, the
// size cap, the connection (kept, or one of the answer's own as plain HTTP has) and how the
// receiving ends; the rest is the answer (for the decoder, the coded body).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fetch/answer_judgement.h"
#include "http/answer_framing.h"
#include "http/answer_head.h"
#include "http/chunked_body.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// A view that lies inside whole.
bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void CheckHeadRules(std::string_view answer) {
  const std::string_view head = AnswerHead(answer);
  Check(answer.starts_with(head));
  const std::size_t body_start = BodyStart(answer);
  Check(body_start == std::string_view::npos ? head.size() == answer.size()
                                             : head.size() == body_start);
  for (const std::string_view name : {"location:", "content-length:", "transfer-encoding:"}) {
    if (const std::optional<std::string_view> value = HeaderValue(answer, name)) {
      Check(Inside(*value, head));
    }
  }
  if (const std::optional<StatusLine> line = ReadStatusLine(answer)) {
    Check(line->status >= 0 && line->status <= 999);
  }
  if (AnnouncedBodyLength(answer)) Check(body_start != std::string_view::npos);
  HasConnectionOption(answer, "close");
  IsMoveToHttps(answer, "geo.example.org", "/iso/ad");
  const AnswerFraming framing = FramingOf(head);
  Check(framing.problem.empty() == (framing.body != BodyFraming::kMalformed));
  IsCutAnswer(GeoPageAnswer{.text = std::string(answer)});
}

struct Decoded {
  std::string body;
  ChunkedBodyDecoder::State state;
  std::size_t taken = 0;
};

Decoded Decode(std::string_view coded, std::size_t piece) {
  ChunkedBodyDecoder decoder;
  Decoded decoded{{}, ChunkedBodyDecoder::State::kMore};
  while (decoded.taken < coded.size() && decoder.state() == ChunkedBodyDecoder::State::kMore) {
    decoded.taken += decoder.Decode(coded.substr(decoded.taken, piece), decoded.body).taken;
  }
  decoded.state = decoder.state();
  return decoded;
}

void CheckChunkedDecoder(std::string_view coded, std::size_t piece) {
  const Decoded whole = Decode(coded, coded.size());
  const Decoded pieces = Decode(coded, piece);
  Check(whole.state == pieces.state);
  Check(whole.body == pieces.body);
  Check(whole.body.size() <= coded.size());
  if (whole.state == ChunkedBodyDecoder::State::kDone) Check(whole.taken == pieces.taken);
}

struct Framed {
  AnswerFramer::State state;
  std::string text;
  bool body_cut_short;
  bool head_cut_short;
};

Framed Frame(std::string_view answer, std::size_t piece, std::size_t max_bytes,
             AnswerFramer::Connection connection, AnswerFramer::ReceivingEnd end) {
  AnswerFramer framer(max_bytes, connection);
  for (std::size_t at = 0; at < answer.size() && framer.state() == AnswerFramer::State::kMore;
       at += piece) {
    framer.Take(answer.substr(at, piece));
  }
  framer.TakeEnd(end);
  Check(framer.text().size() <= std::max(max_bytes, AnswerFramer::kMaxHeadBytes + answer.size()));
  if (framer.state() == AnswerFramer::State::kEnded && framer.keeps_connection()) {
    Check(!framer.body_cut_short() && !framer.head_cut_short());
  }
  // Only a break cuts a head short on a connection of its own; only a started answer has one.
  if (framer.head_cut_short()) {
    Check(framer.started());
    Check(connection == AnswerFramer::Connection::kKept ||
          end == AnswerFramer::ReceivingEnd::kBroken);
  }
  return {framer.state(), framer.text(), framer.body_cut_short(), framer.head_cut_short()};
}

void CheckFraming(std::string_view answer, std::size_t piece, std::size_t max_bytes,
                  AnswerFramer::Connection connection, AnswerFramer::ReceivingEnd end) {
  const Framed whole = Frame(answer, answer.size(), max_bytes, connection, end);
  const Framed pieces = Frame(answer, piece, max_bytes, connection, end);
  Check(whole.state == pieces.state);
  if (whole.state != AnswerFramer::State::kMalformed) {
    Check(whole.text == pieces.text);
    Check(whole.body_cut_short == pieces.body_cut_short);
    Check(whole.head_cut_short == pieces.head_cut_short);
  }
  // On a connection of its own an answer that a kept one frames whole is framed alike.
  if (connection == AnswerFramer::Connection::kOneAnswer) {
    const Framed kept =
        Frame(answer, answer.size(), max_bytes, AnswerFramer::Connection::kKept, end);
    if (kept.state != AnswerFramer::State::kMalformed && !kept.head_cut_short) {
      Check(kept.state == whole.state && kept.text == whole.text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = (data[0] & 0x0F) + 1;
  const std::size_t max_bytes = data[0] & 0x80 ? 64 : 1 << 20;
  // The plain path's use (an answer on a connection of its own) and the kept connection's.
  const auto connection =
      data[0] & 0x40 ? AnswerFramer::Connection::kOneAnswer : AnswerFramer::Connection::kKept;
  const auto end =
      data[0] & 0x20 ? AnswerFramer::ReceivingEnd::kBroken : AnswerFramer::ReceivingEnd::kClosed;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckHeadRules(answer);
  CheckChunkedDecoder(answer, piece);
  CheckFraming(answer, piece, max_bytes, connection, end);
  return 0;
}
