#pragma once

#include <system_error>
#include <type_traits>

/// Why a file replacement was refused when no system error code says it.
enum class FileReplacementError {
  kDevice = 1,        // the name leads to a device
  kFifo,              // the name leads to a FIFO (named pipe)
  kSocket,            // the name leads to a socket
  kNotRegularFile,    // the name leads to some other kind of file that is not a regular one
  kChangedMeanwhile,  // the file to replace was swapped for another while the new one was written
};

/// The category of these codes; its messages read as the end of "Could not write NAME: ".
const std::error_category& FileReplacementCategory();

std::error_code make_error_code(FileReplacementError error);

template <>
struct std::is_error_code_enum<FileReplacementError> : std::true_type {};
