#pragma once

#include <string>

/// The raw bytes of one answer of the geo host, in order of arrival, headers included; may hold
/// any byte value and is empty when nothing arrived.
using ResponseText = std::string;
