#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/answer_head.h"
#include "http/chunked_body.h"

/// One answer to a GET, read as its bytes arrive, that tells where the answer ends (RFC 9112,
/// section 6): interim 1xx answers are skipped, a 204 or 304 ends at its head, a body ends at its
/// Content-Length, at the end of its chunked coding, or at the close. The answer's text is the
/// head as received and the body decoded: without chunk-size lines, extensions and trailer.
/// Holds at most max_bytes of text, and never reserves room past it; the head must end within
/// kMaxHeadBytes.
class AnswerFramer {
 public:
  static constexpr std::size_t kMaxHeadBytes = 65536;

  /// The connection that carries the answer, and so how strictly it is read.
  enum class Connection {
    // An HTTP/1.1 request on a connection that may carry more: an answer that does not begin
    // with a status line, or whose head is longer than kMaxHeadBytes, cannot be framed, and one
    // whose head never ended is cut short however the receiving ended.
    kKept,
    // An HTTP/1.0 request on a connection of its own, closed once the answer has ended: an
    // answer without a status line, or with a head longer than kMaxHeadBytes, is text up to the
    // close, as older hosts answer; and so is one whose head the host's close ends before its
    // empty line. A head that a reset, a silence or the time ends is cut short.
    kOneAnswer,
  };

  enum class State {
    kMore,       // the answer goes on
    kEnded,      // the answer has ended: whole, or cut short by the end of the receiving
    kMalformed,  // the answer cannot be framed; its text is no answer
    kFull,       // the text has reached max_bytes; what follows is not read
  };

  /// How the receiving ended, when it ended before the answer's own end.
  enum class ReceivingEnd {
    kClosed,  // the host closed the connection (over TLS with or without close_notify)
    kBroken,  // the connection was reset or failed, the host fell silent, or the time ran out
  };

  AnswerFramer(std::size_t max_bytes, Connection connection)
      : max_bytes_(max_bytes), connection_(connection) {}

  /// Takes the next bytes received on the connection.
  State Take(std::string_view bytes);
  /// The receiving has ended without the answer's own end: an end for a body framed by the
  /// close, however it came. A chunked body then is cut short, and so is a head that never
  /// ended, as Connection says.
  State TakeEnd(ReceivingEnd end);

  State state() const { return state_; }
  /// True once a byte of an answer has come, of an interim answer too.
  bool started() const { return started_; }
  /// The head as received and the decoded body so far.
  std::string& text() { return text_; }
  /// True when the chunked body ended before its last chunk.
  bool body_cut_short() const { return body_cut_short_; }
  /// True when the receiving ended before the empty line that ends the head.
  bool head_cut_short() const { return head_cut_short_; }
  /// True when the connection may carry the next request: the answer ended by its own framing,
  /// the framing keeps the connection, and no byte came after the answer.
  bool keeps_connection() const { return keeps_connection_; }
  /// For kMalformed: what is wrong, in a few words.
  std::string_view problem() const { return problem_; }

 private:
  enum class Phase { kHead, kLength, kChunked, kToClose };

  // Reads the head once it has come, the empty line looked for from searched_from on.
  void TakeHead(std::size_t searched_from);
  // The text so far has no head that can be framed, for the reason problem.
  void TakeUnframedHead(std::string_view problem);
  void TakeBody(std::string_view bytes);
  // Appends what fits under max_bytes; false when not all did.
  bool Append(std::string_view bytes);
  void MakeRoomFor(std::size_t more);
  void Finish(bool nothing_after);
  void Fail(std::string_view problem);

  std::size_t max_bytes_;
  Connection connection_;
  State state_ = State::kMore;
  Phase phase_ = Phase::kHead;
  bool started_ = false;
  bool body_cut_short_ = false;
  bool head_cut_short_ = false;
  bool keeps_connection_ = false;
  bool framing_keeps_ = false;
  std::size_t body_left_ = 0;  // for kLength
  ChunkedBodyDecoder chunked_;
  std::string text_;
  std::string_view problem_;
};
