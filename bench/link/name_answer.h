#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

/// The far side's name server's answer to one DNS query: the address for host_name (lower
/// case) and no address of another kind for it, "no such name" for every other name, and the
/// errors for what is no plain query. Empty for what deserves no answer at all (a response, a
/// message too short to be one).
std::string NameAnswer(std::string_view query, const std::string& host_name,
                       const in_addr& address);
