#pragma once

#include <string_view>

#include "fetch/geo_page_answer.h"

// What the fetch and the driver judge of a geo page's answer by its head (see answer_head.h):
// whether it sends the client to HTTPS, and whether it was cut short.

/// True when answer, received over plain HTTP for path on host, sends the client to the same
/// page over HTTPS: a status of 301, 302, 303, 307 or 308, and a first Location header that is
/// "https://" in any case, host with its letters in any case and an optional ":443", then path
/// byte for byte and nothing after it.
bool IsMoveToHttps(std::string_view answer, std::string_view host, std::string_view path);

/// True when the answer is known to be cut short, and so is no page: its head or its body was
/// found short of its end (see GeoPageAnswer::head_cut_short and body_cut_short); or its head
/// announces a body length and fewer body bytes arrived, however the receiving ended; or it
/// announces none and the fetch's deadline ended the receiving. An answer whose status has no
/// body (1xx, 204, 304: StatusHasNoBody) is whole once its head is, whatever length it announces.
/// An answer that reached the size cap is never cut: the cap, not the host, ended it. A body
/// longer than announced is whole.
bool IsCutAnswer(const GeoPageAnswer& answer);
