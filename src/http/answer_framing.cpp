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

AnswerFramer::State AnswerFramer::TakeEnd() {
  if (state_ != State::kMore) return state_;
  body_cut_short_ = phase_ == Phase::kChunked;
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
    // The empty line may have begun in the bytes before: it is at most three bytes long.
    const std::size_t from = searched_from < 2 ? 0 : searched_from - 2;
    const std::size_t start = BodyStart(unread.substr(from));
    if (start == std::string_view::npos) {
      text_.erase(0, head_from);
      if (text_.size() > kMaxHeadBytes) Fail("a head longer than 64 KiB");
      return;
    }
    body_start = from + start;
    if (body_start > kMaxHeadBytes) return Fail("a head longer than 64 KiB");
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
      MakeRoomFor(bytes.size());
      const ChunkedBodyDecoder::Step step = chunked_.Decode(bytes, text_);
      if (text_.size() > max_bytes_) {
        text_.resize(max_bytes_);
        state_ = State::kFull;
        return;
      }
      if (step.state == ChunkedBodyDecoder::State::kMalformed) return Fail(chunked_.problem());
      if (step.state == ChunkedBodyDecoder::State::kDone) Finish(step.taken == bytes.size());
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

// The room grows by doubling, from kFirstRoom, and is reserved exactly, so that it never grows
// much past the cap as a string's own doubling would.
void AnswerFramer::MakeRoomFor(std::size_t more) {
  const std::size_t needed = text_.size() + more;
  if (needed <= text_.capacity()) return;
  const std::size_t room =
      std::max(needed, std::min(max_bytes_, std::max(kFirstRoom, 2 * text_.capacity())));
  text_.reserve(room);
}

void AnswerFramer::Finish(bool nothing_after) {
  state_ = State::kEnded;
  keeps_connection_ = framing_keeps_ && nothing_after;
}

void AnswerFramer::Fail(std::string_view problem) {
  state_ = State::kMalformed;
  problem_ = problem;
}
