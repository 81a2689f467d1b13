// File replacement on Windows: write a new file beside the target, flush it, and move it over the
// target in one step (MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "citylist/file_replacement.h"
#include "citylist/file_replacement_error.h"
#include "citylist/temporary_file_name.h"

namespace {

// How long a file that another program holds open is waited for: a scanner or an indexer lets
// go within this time, an editor that keeps the file open does not.
constexpr auto kHeldFileWait = std::chrono::milliseconds(1000);
constexpr auto kHeldFileRetry = std::chrono::milliseconds(50);

// The temporary file of the replacement under way, for RemoveTemporaryFileAtFatalEnd: a fixed
// buffer, since a fatal end may not allocate.
char g_temporary[MAX_PATH + 64];
std::atomic<bool> g_temporary_exists{false};

// Windows errors with the system's own message. std::system_category() knows their conditions,
// but on MinGW its message drops the final full stop of the system's text.
class WindowsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int value) const override {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(value), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) {
      message.pop_back();
    }
    if (message.empty()) message = "Windows error " + std::to_string(value);
    return message;
  }
  std::error_condition default_error_condition(int value) const noexcept override {
    return std::system_category().default_error_condition(value);
  }
};

std::error_code WindowsError(DWORD value) {
  static const WindowsErrorCategory category;
  return {static_cast<int>(value), category};
}

// No "insert a disk" or "cannot open" box may stop the run.
class QuietErrors {
 public:
  QuietErrors() : earlier_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
  ~QuietErrors() { SetErrorMode(earlier_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  UINT earlier_;
};

// Which file a name leads to, by volume and file index.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What the name leads to now: nothing, a file of that identity, or a refusal; and the place
// where the new file must go: the file at the end of the name's links, or the name itself.
struct TargetState {
  std::error_code refused;
  std::optional<FileIdentity> file;
  std::string place;
};

HANDLE OpenForAttributes(const std::string& name) {
  return CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The path of the file that an open handle refers to, at the end of any links; empty when the
// system cannot say.
std::string FinalPath(HANDLE file) {
  char path[MAX_PATH + 8];
  const DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, FILE_NAME_NORMALIZED);
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

TargetState Refused(std::error_code refused) {
  return {refused, std::nullopt, {}};
}

// Looks at the target without opening it for writing: only a regular file may be replaced, and
// only one that an ordinary writer could open. MoveFileExA would replace a read-only file on
// some systems, so that is checked here too. The name is followed through its links, as an
// ordinary writer would follow it; a link that leads nowhere is replaced itself.
TargetState ExamineTarget(const std::string& target) {
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {{}, std::nullopt, target};
    return Refused(WindowsError(error));
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Refused(std::make_error_code(std::errc::is_a_directory));
  }
  HANDLE file = OpenForAttributes(target);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {{}, std::nullopt, target};
    return Refused(WindowsError(error));
  }
  const DWORD type = GetFileType(file);
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information);
  std::string place = FinalPath(file);
  CloseHandle(file);
  if (type == FILE_TYPE_CHAR) return Refused(FileReplacementError::kDevice);
  if (type == FILE_TYPE_PIPE) return Refused(FileReplacementError::kFifo);
  if (type != FILE_TYPE_DISK || !known) return Refused(FileReplacementError::kNotRegularFile);
  if (place.empty()) place = target;
  if ((attributes | information.dwFileAttributes) & FILE_ATTRIBUTE_READONLY) {
    return Refused(WindowsError(ERROR_ACCESS_DENIED));
  }

  // A writer that shares everything is refused only by a program that holds the file open
  // without sharing it.
  HANDLE writer = CreateFileA(place.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writer == INVALID_HANDLE_VALUE) return Refused(WindowsError(GetLastError()));
  CloseHandle(writer);
  return {{},
          FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                       information.nFileIndexLow},
          place};
}

bool HeldByAnotherProgram(const std::error_code& error) {
  return error.category() == WindowsError(0).category() &&
         (error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_LOCK_VIOLATION);
}

// Examines the target, waiting briefly while another program holds it.
TargetState ExamineTargetWaitingForHolders(const std::string& target) {
  const auto deadline = std::chrono::steady_clock::now() + kHeldFileWait;
  for (;;) {
    TargetState state = ExamineTarget(target);
    if (!HeldByAnotherProgram(state.refused) || std::chrono::steady_clock::now() >= deadline) {
      return state;
    }
    std::this_thread::sleep_for(kHeldFileRetry);
  }
}

// A new file beside the target, made with CREATE_NEW so no other file is ever overwritten.
HANDLE CreateTemporary(const std::string& target, std::string& temporary) {
  const std::size_t separator = target.find_last_of("\\/");
  const std::string directory =
      separator == std::string::npos ? std::string() : target.substr(0, separator + 1);
  HANDLE file = INVALID_HANDLE_VALUE;
  const auto create = [&](const std::string& name) {
    temporary = directory + name;
    if (temporary.size() >= sizeof g_temporary) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return TemporaryCreation::kFailed;
    }
    // Shared for deletion only, so that a fatal end can remove it even while it is open.
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return TemporaryCreation::kCreated;
    return GetLastError() == ERROR_FILE_EXISTS ? TemporaryCreation::kNameTaken
                                               : TemporaryCreation::kFailed;
  };
  if (CreateUnderTemporaryName(GetCurrentProcessId(), create) != TemporaryCreation::kCreated) {
    return INVALID_HANDLE_VALUE;
  }
  std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
  g_temporary_exists = true;
  return file;
}

DWORD WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), piece, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

// Moves the new file over the target, provided the name still leads where it did (or still to
// nothing). A move over a file held open without delete sharing fails as access denied or as a
// sharing violation; that is waited out briefly too.
std::error_code MoveIntoPlace(const std::string& temporary, const std::string& target,
                              const TargetState& found) {
  const auto deadline = std::chrono::steady_clock::now() + kHeldFileWait;
  for (;;) {
    TargetState now = ExamineTarget(target);
    if (!now.refused && (now.file != found.file || now.place != found.place)) {
      return FileReplacementError::kChangedMeanwhile;
    }
    if (!now.refused && MoveFileExA(temporary.c_str(), found.place.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    std::error_code error = now.refused ? now.refused : WindowsError(GetLastError());
    const bool held = HeldByAnotherProgram(error) ||
                      (!now.refused && error.value() == ERROR_ACCESS_DENIED && found.file);
    if (!held || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(kHeldFileRetry);
  }
}

}  // namespace

std::error_code ReplaceWholeFile(std::string_view file_name, std::string_view bytes) {
  QuietErrors quiet;
  const std::string target(file_name);
  const TargetState found = ExamineTargetWaitingForHolders(target);
  if (found.refused) return found.refused;

  std::string temporary;
  HANDLE file = CreateTemporary(found.place, temporary);
  if (file == INVALID_HANDLE_VALUE) return WindowsError(GetLastError());
  DWORD write_error = WriteAll(file, bytes);
  if (write_error == 0 && !FlushFileBuffers(file)) write_error = GetLastError();
  const bool closed = CloseHandle(file);
  std::error_code error;
  if (write_error != 0) {
    error = WindowsError(write_error);
  } else if (!closed) {
    error = WindowsError(GetLastError());
  } else {
    error = MoveIntoPlace(temporary, target, found);
  }
  if (error) DeleteFileA(temporary.c_str());
  g_temporary_exists = false;
  return error;
}

std::error_code CheckFileReplaceable(std::string_view file_name) {
  QuietErrors quiet;
  const TargetState found = ExamineTargetWaitingForHolders(std::string(file_name));
  if (found.refused) return found.refused;
  std::string temporary;
  HANDLE file = CreateTemporary(found.place, temporary);
  if (file == INVALID_HANDLE_VALUE) return WindowsError(GetLastError());
  CloseHandle(file);
  DeleteFileA(temporary.c_str());
  g_temporary_exists = false;
  return {};
}

std::error_code WriteWholeToStandardOutput(std::string_view bytes) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == INVALID_HANDLE_VALUE || output == nullptr)
    return WindowsError(ERROR_INVALID_HANDLE);
  const DWORD error = WriteAll(output, bytes);
  return error == 0 ? std::error_code() : WindowsError(error);
}

void RemoveTemporaryFileAtFatalEnd() {
  if (!g_temporary_exists.exchange(false)) return;
  // The run's own thread may hold the file for a moment, trying to move it into place; the
  // fatal end comes from another thread, so it waits that moment out.
  for (int attempt = 0; attempt < 100 && !DeleteFileA(g_temporary); ++attempt) {
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return;
    Sleep(10);
  }
}
