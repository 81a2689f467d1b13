#pragma once

#include <string_view>
#include <system_error>

/// Puts bytes into the file of that name, whole or not at all: when the call succeeds the file
/// holds exactly the bytes, and when it fails the earlier file (if any) is as it was and nothing
/// new is left beside it. The name is a path, relative to the current directory or absolute; the
/// temporary file goes into the directory of the file that is replaced. A directory that does
/// not exist fails as the system says (no such file or directory); a name that ends in a
/// separator names a directory.
///
/// The name is looked up as the system looks up any name, symbolic links included, so the
/// system's own guards against planted links apply; what the lookup leads to is then examined
/// before anything is written. Only a regular file is replaced, and the new file takes the
/// place of the file that the lookup found (at the end of its links). Just before the new file
/// takes that place, the place must still hold that same file; otherwise the call fails with
/// FileReplacementError::kChangedMeanwhile. A link that leads to nothing is itself replaced by
/// the new file, so nothing is ever created outside the directory that the name names.
///
/// The new file keeps the access permissions of the file it replaces (read, write and execute
/// for owner, group and others; never the set-user, set-group or sticky flags), and, when the
/// process has the privilege to give files away, also its owner and group.
///
/// Refused without any change: a directory (std::errc::is_a_directory); a device, FIFO, socket
/// or other file that is not a regular one, or a link to one (FileReplacementError), without
/// opening it for writing; a file that may not be written (read-only); a file that another
/// program holds open without sharing.
/// Gives the empty error code on success, otherwise the condition that stopped it.
std::error_code ReplaceWholeFile(std::string_view file_name, std::string_view bytes);

/// Tells, changing nothing, whether ReplaceWholeFile could replace the file of that name now: what
/// the name leads to is examined as ReplaceWholeFile examines it, and a temporary file is created
/// where ReplaceWholeFile would create it and removed again. Gives the condition that would stop
/// the replacement (a directory that does not exist, one that takes no new file, a refused file),
/// or the empty code.
std::error_code CheckFileReplaceable(std::string_view file_name);

/// Writes every byte to standard output, as they stand, with no line end turned into another;
/// gives the condition that stopped it, if any (a pipe closed by its reader, a full disk).
std::error_code WriteWholeToStandardOutput(std::string_view bytes);

/// Removes the temporary file of a replacement under way, if there is one, so that a process
/// ending abruptly leaves nothing but the earlier file behind. Only calls that are safe in a
/// signal handler (or its platform's equivalent) are made; the interrupted replacement must
/// not go on afterwards.
void RemoveTemporaryFileAtFatalEnd();
