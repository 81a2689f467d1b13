#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "fetch/geo_page_answer.h"

/// The body length that an answer's header announces. The header ends at the first CR LF CR LF;
/// without one nothing is announced. A header line counts when it starts right after a line feed
/// (so never the status line) with "Content-Length:" in any case of letters, followed by optional
/// blanks or tabs, decimal digits, optional blanks or tabs and the line's end (LF, or CR LF).
/// Two or more such lines, even equal ones, or one whose value is not of that form announce
/// nothing. A value too large for std::size_t gives its largest value.
std::optional<std::size_t> AnnouncedBodyLength(std::string_view response);

/// True when the answer is known to be cut short, and so is no page: its header announces a body
/// length and fewer body bytes arrived, however the receiving ended; or it announces none and the
/// fetch's deadline ended the receiving. An answer that reached the size cap is never cut: the
/// cap, not the host, ended it. A body longer than announced is whole.
bool IsCutAnswer(const GeoPageAnswer& answer);
