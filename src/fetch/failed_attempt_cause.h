#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fetch/geo_page_answer.h"

/// The fewest bytes an answer must hold to count as a page; a shorter one is a failed attempt.
inline constexpr std::size_t kMinPageBytes = 50;

/// Why an attempt at a geo page gave no page, in words for the user, as the last line of a fatal
/// end tells it. The connection's own account (answer.failure_cause) comes first. Otherwise the
/// answer tells: "no answer" when nothing arrived; "the answer was cut short (the head was not
/// complete)" when the receiving ended before the end of its head; "the answer was cut short (N
/// of M bytes)" when
/// its header announced a body of M bytes and N arrived, "the answer was cut short (N bytes of a
/// chunked body without its last chunk)" when its chunked body ended early, or "the answer was
/// cut short (N bytes when the time ran out)" when none was announced and the deadline ended it;
/// "only N bytes arrived" (or "only 1 byte arrived") below the 50 bytes of a page; "the host
/// answered" and its status line, at most 60 bytes of it, for the host's own failures (429 and
/// 5xx). An answer that is none of these gave no cause and is said to be "no answer" too. A pure
/// function of the answer; host text in the result is as the host sent it, not yet made safe for
/// the console.
std::string AttemptFailureCause(const GeoPageAnswer& answer);

/// The most bytes of a status line that a cause shows: a longer line is the host's page, not its
/// status.
inline constexpr std::size_t kShownStatusLineBytes = 60;

/// The answer's status line as a cause shows it: its first line, at most 60 bytes of it (a longer
/// one is the host's page, not its status). Host text as sent, not yet made safe for the console.
std::string_view ShownStatusLine(std::string_view answer);
