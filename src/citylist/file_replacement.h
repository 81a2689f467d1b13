#pragma once

#include <string>
#include <string_view>

/// Replaces the file of that name with bytes, atomically: the bytes go into a new file beside
/// it, are flushed to disk, and the new file is renamed over the old one. An existing file that
/// may not be written, or a directory of that name, stops the replacement. On failure the old
/// file stays as it was, no new file remains, and reason holds the system's explanation.
bool ReplaceFile(std::string_view file_name, std::string_view bytes, std::string& reason);
