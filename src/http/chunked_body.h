#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// Decodes a body in HTTP's chunked transfer coding (RFC 9112, section 7.1) as its bytes arrive,
/// in pieces of any size: the chunks' data goes to the caller's text, and the chunk-size lines,
/// their extensions, the line ends after the data and the trailer section are dropped. A line
/// may end in CR LF or in a bare LF. Works in time linear in the bytes given, and holds no more
/// than one bounded line of its own.
class ChunkedBodyDecoder {
 public:
  /// The longest chunk-size line, extensions included, without its line end.
  static constexpr std::size_t kMaxSizeLineBytes = 1024;
  /// The most bytes of trailer lines.
  static constexpr std::size_t kMaxTrailerBytes = 65536;

  enum class State {
    kMore,       // every byte given was taken; the body goes on
    kDone,       // the last chunk and the trailer have come
    kMalformed,  // the coding is broken; nothing more is taken
  };

  /// Takes coded bytes from the front of coded, appending their data to body, until they are all
  /// taken, the body is done or found malformed, or body holds most bytes and more data follows
  /// (body_full; the decoding can go on with the bytes not taken once body has room). Gives the
  /// state and how many bytes of coded were taken: after kDone, the rest does not belong to the
  /// body. Never makes body longer than most, so that a caller who reserved most bytes for it
  /// never sees it grow past them.
  struct Step {
    State state;
    std::size_t taken;
    bool body_full = false;
  };
  Step Decode(std::string_view coded, std::string& body, std::size_t most = std::string::npos);

  State state() const { return state_; }
  /// For kMalformed: what is wrong, in a few words.
  std::string_view problem() const { return problem_; }

 private:
  enum class Phase { kSizeLine, kData, kDataEnd, kTrailer };

  // Takes bytes up to a line feed into line_; true once the line is whole (line_ then holds it
  // without its line end). Fails the decoding when the line grows past most.
  bool TakeLine(std::string_view coded, std::size_t& at, std::size_t most);
  void ReadSizeLine();
  // Fails the decoding for a line past its bound; false.
  bool FailLine();
  void Fail(std::string_view problem);

  State state_ = State::kMore;
  Phase phase_ = Phase::kSizeLine;
  std::uint64_t data_left_ = 0;
  std::size_t trailer_bytes_ = 0;
  std::string line_;
  std::string_view problem_;
};
