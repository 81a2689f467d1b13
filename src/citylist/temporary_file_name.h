#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The name of the temporary file that a file replacement writes before it renames the file into
// place, the same on every platform.

/// What one try to create the temporary file under a name came to.
enum class TemporaryCreation { kCreated, kNameTaken, kFailed };

/// Offers create one name after another for the temporary file, until create gives kCreated or
/// kFailed, or 100 names have been taken. Each name is a bare file name for the directory of the
/// file to replace: short, hidden (it starts with a dot), ending in ".tmp", and of a length that
/// does not depend on the name of the file it replaces, so that a file of any name the system
/// accepts can be replaced. Names differ between processes and between tries. Gives what the
/// last try came to.
TemporaryCreation CreateUnderTemporaryName(
    std::uint32_t process_id, const std::function<TemporaryCreation(const std::string&)>& create);
