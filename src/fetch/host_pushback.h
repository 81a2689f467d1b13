#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

// What an answer says of the host's will to serve this client: a refusal, or a wait it asks for
// before the next request. Pure functions of the answer's bytes.

/// True when the answer's status is 403 (Forbidden): the host refuses the client.
bool IsRefusal(std::string_view answer);

/// The seconds the host asks the client to wait before its next request: the Retry-After header
/// of an answer with status 429 or 503, as a number of seconds (decimal digits alone; one too
/// large to count gives the largest count) or as an HTTP date (see ReadHttpDate) less the time of
/// the answer's own Date header, or less now when the answer has no Date header that can be read.
/// A date that has passed asks for 0 seconds. Nothing for any other status, without a Retry-After
/// header, or with one of neither form.
std::optional<std::uint64_t> AskedWaitSeconds(std::string_view answer,
                                              std::chrono::sys_seconds now);
