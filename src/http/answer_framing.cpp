#include "http/answer_framing.h"

#include <algorithm>

namespace {

// Room for the first bytes: most geo pages fit; larger answers double it up to the cap.
constexpr std::size_t kFirstRoom = 65536;

}  // namespace

AnswerFramer::State AnswerFramer::Take(std::string_view bytes) {
  if (state_ != State::kMore || bytes.empty()) return state_;
  started_ = true;
  if (phase_ != Phase::kHead) {
    TakeBody(bytes);
    return state_;
  }
  // The head is bounded on its own: the cap counts the text that the answer becomes.
  const std::size_t searched = text_.size();
  text_.append(bytes);
  TakeHead(searched);
  return state_;
}

AnswerFramer::State AnswerFramer::TakeEnd(ReceivingEnd end) {
  if (state_ != State::kMore) return state_;
  body_cut_short_ = phase_ == Phase::kChunked;
  head_cut_short_ = phase_ == Phase::kHead && started_ &&
                    (connection_ == Connection::kKept || end == ReceivingEnd::kBroken);
  state_ = State::kEnded;
  return state_;
}

void AnswerFramer::TakeHead(std::size_t searched_from) {
  AnswerFraming framing;
  // Interim answers are passed over by an offset and dropped together once the real head is
  // found: a read packed with them costs one move of the text, not one move each.
  std::size_t head_from = 0;
  std::size_t body_start = 0;
  for (;;) {
    const std::string_view unread = std::string_view(text_).substr(head_from);
    if (JudgeStatusLineStart(unread) == StatusLineStart::kNo) {
      text_.erase(0, head_from);
      return TakeUnframedHead("no status line");
    }
    // The empty line may have begun in the bytes before: it is at most three bytes long.
    const std::size_t from = searched_from < 2 ? 0 : searched_from - 2;
    const std::size_t start = BodyStart(unread.substr(from));
    body_start = start == std::string_view::npos ? start : from + start;
    if (std::min(body_start, unread.size()) > kMaxHeadBytes) {
      text_.erase(0, head_from);
      return TakeUnframedHead("a head longer than 64 KiB");
    }
    if (body_start == std::string_view::npos) {
      text_.erase(0, head_from);
      return;
    }
    framing = FramingOf(unread.substr(0, body_start));
    if (framing.body != BodyFraming::kInterim) break;
    // The real answer follows the interim one, perhaps in the same bytes.
    head_from += body_start;
    searched_from = 0;
  }
  text_.erase(0, head_from);
  framing_keeps_ = framing.keeps_connection;
  // What came after the head is body, or bytes that belong to no answer.
  const std::string rest = text_.substr(body_start);
  text_.resize(body_start);
  if (text_.size() > max_bytes_) {
    text_.resize(max_bytes_);
    state_ = State::kFull;
    return;
  }
  switch (framing.body) {
    case BodyFraming::kMalformed:
      return Fail(framing.problem);
    case BodyFraming::kInterim:
    case BodyFraming::kEmpty:
      return Finish(rest.empty());
    case BodyFraming::kLength:
      phase_ = Phase::kLength;
      body_left_ = framing.length;
      if (body_left_ == 0) return Finish(rest.empty());
      break;
    case BodyFraming::kChunked:
      phase_ = Phase::kChunked;
      break;
    case BodyFraming::kToClose:
      phase_ = Phase::kToClose;
      break;
  }
  if (!rest.empty()) TakeBody(rest);
}

void AnswerFramer::TakeUnframedHead(std::string_view problem) {
  if (connection_ == Connection::kKept) return Fail(problem);
  // The whole answer is text up to the close, as it arrives.
  phase_ = Phase::kToClose;
  if (text_.size() > max_bytes_) {
    text_.resize(max_bytes_);
    state_ = State::kFull;
  }
}

void AnswerFramer::TakeBody(std::string_view bytes) {
  switch (phase_) {
    case Phase::kLength: {
      const std::size_t count = std::min(body_left_, bytes.size());
      if (!Append(bytes.substr(0, count))) return;
      body_left_ -= count;
      if (body_left_ == 0) Finish(count == bytes.size());
      return;
    }
    case Phase::kChunked: {
      // The decoded body fits in the room made for the coded bytes, and never grows past the
      // cap: a page at the cap is held once.
      MakeRoomFor(bytes.size());
      const ChunkedBodyDecoder::Step step = chunked_.Decode(bytes, text_, max_bytes_);
      if (step.state == ChunkedBodyDecoder::State::kMalformed) return Fail(chunked_.problem());
      if (step.state == ChunkedBodyDecoder::State::kDone) return Finish(step.taken == bytes.size());
      if (step.body_full) state_ = State::kFull;
      return;
    }
    case Phase::kToClose:
      Append(bytes);
      return;
    case Phase::kHead:
      return;
  }
}

bool AnswerFramer::Append(std::string_view bytes) {
  const std::size_t fits = std::min(bytes.size(), max_bytes_ - text_.size());
  MakeRoomFor(fits);
  text_.append(bytes.substr(0, fits));
  if (fits == bytes.size()) return true;
  state_ = State::kFull;
  return false;
}

// The room grows by doubling, from kFirstRoom, up to the cap and never past it.
void AnswerFramer::MakeRoomFor(std::size_t more) {
  const std::size_t needed = std::min(text_.size() + more, max_bytes_);
  if (needed <= text_.capacity()) return;
  const std::size_t room =
      std::max(needed, std::min(max_bytes_, std::max(kFirstRoom, 2 * text_.capacity())));
  // A string's own reserve may round the room up to twice what it held, past the cap: a new
  // string reserved once holds exactly the room.
  std::string larger;
  larger.reserve(room);
  larger.append(text_);
  text_.swap(larger);
}

void AnswerFramer::Finish(bool nothing_after) {
  state_ = State::kEnded;
  keeps_connection_ = framing_keeps_ && nothing_after;
}

void AnswerFramer::Fail(std::string_view problem) {
  state_ = State::kMalformed;
  problem_ = problem;
}
