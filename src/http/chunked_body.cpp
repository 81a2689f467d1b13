#include "http/chunked_body.h"

#include <algorithm>

#include "http/ascii_text.h"

namespace {

// A chunk size past this many significant hex digits could not be held, and no answer that the
// cap lets through needs one.
constexpr std::size_t kMostSizeDigits = 15;

}  // namespace

ChunkedBodyDecoder::Step ChunkedBodyDecoder::Decode(std::string_view coded, std::string& body,
                                                    std::size_t most) {
  std::size_t at = 0;
  while (state_ == State::kMore && at < coded.size()) {
    switch (phase_) {
      case Phase::kSizeLine:
        if (TakeLine(coded, at, kMaxSizeLineBytes)) ReadSizeLine();
        break;
      case Phase::kData: {
        const std::size_t room = most - std::min(most, body.size());
        if (room == 0) return {state_, at, true};
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(data_left_, std::min(room, coded.size() - at)));
        body.append(coded.substr(at, count));
        at += count;
        data_left_ -= count;
        if (data_left_ == 0) phase_ = Phase::kDataEnd;
        break;
      }
      case Phase::kDataEnd:
        // The line end after the data: nothing may stand before it.
        if (TakeLine(coded, at, 1)) {
          if (!line_.empty()) {
            Fail("no line end after a chunk's data");
          } else {
            phase_ = Phase::kSizeLine;
          }
        }
        break;
      case Phase::kTrailer:
        if (TakeLine(coded, at, kMaxTrailerBytes - trailer_bytes_)) {
          if (line_.empty()) {
            state_ = State::kDone;
          } else {
            trailer_bytes_ += line_.size();
            line_.clear();
          }
        }
        break;
    }
  }
  return {state_, at};
}

bool ChunkedBodyDecoder::TakeLine(std::string_view coded, std::size_t& at, std::size_t most) {
  const std::size_t feed = coded.find('\n', at);
  const std::size_t end = feed == std::string_view::npos ? coded.size() : feed;
  // One byte more than most may be the CR of a CR LF.
  if (line_.size() + (end - at) > most + 1) return FailLine();
  line_.append(coded.substr(at, end - at));
  at = end;
  if (feed == std::string_view::npos) return false;
  ++at;
  if (line_.ends_with('\r')) line_.pop_back();
  if (line_.size() > most) return FailLine();
  return true;
}

void ChunkedBodyDecoder::ReadSizeLine() {
  std::string_view line = line_;
  std::size_t digits = 0;
  std::uint64_t size = 0;
  std::size_t at = 0;
  for (; at < line.size() && HexDigitValue(line[at]) >= 0; ++at) {
    if (size == 0 && line[at] == '0') continue;  // leading zeros hold nothing
    if (++digits > kMostSizeDigits) return Fail("a chunk size too large");
    size = size * 16 + static_cast<std::uint64_t>(HexDigitValue(line[at]));
  }
  if (at == 0) return Fail("a chunk-size line without a size");
  // Blanks may stand before an extension, which is dropped; nothing else may follow the size.
  const std::size_t rest = line.find_first_not_of(" \t", at);
  if (rest != std::string_view::npos && line[rest] != ';') {
    return Fail("a chunk-size line with more than a size");
  }
  line_.clear();
  data_left_ = size;
  phase_ = size == 0 ? Phase::kTrailer : Phase::kData;
}

bool ChunkedBodyDecoder::FailLine() {
  Fail(phase_ == Phase::kSizeLine  ? "a chunk-size line too long"
       : phase_ == Phase::kTrailer ? "a trailer too long"
                                   : "no line end after a chunk's data");
  return false;
}

void ChunkedBodyDecoder::Fail(std::string_view problem) {
  state_ = State::kMalformed;
  problem_ = problem;
  line_.clear();
}
