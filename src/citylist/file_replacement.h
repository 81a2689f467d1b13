#pragma once

#include <string_view>
#include <system_error>

/// Puts bytes into the file of that name in the current directory, whole or not at all: when
/// the call succeeds the file holds exactly the bytes, and when it fails the earlier file (if
/// any) is as it was and nothing new is left beside it. Refused without a change: a directory
/// or anything else that is not a regular file under that name, a file that may not be written
/// (read-only), and a file that another program holds open without sharing.
/// Gives the empty error code on success, otherwise the condition that stopped it.
std::error_code ReplaceWholeFile(std::string_view file_name, std::string_view bytes);
