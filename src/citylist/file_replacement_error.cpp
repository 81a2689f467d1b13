#include "citylist/file_replacement_error.h"

#include <string>

namespace {

class FileReplacementErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file replacement"; }
  std::string message(int value) const override {
    switch (static_cast<FileReplacementError>(value)) {
      case FileReplacementError::kDevice:
        return "Is a device, not a regular file";
      case FileReplacementError::kFifo:
        return "Is a FIFO, not a regular file";
      case FileReplacementError::kSocket:
        return "Is a socket, not a regular file";
      case FileReplacementError::kNotRegularFile:
        return "Is not a regular file";
      case FileReplacementError::kChangedMeanwhile:
        return "Was swapped for another file while being written";
    }
    return "Unknown file replacement error";
  }
};

}  // namespace

const std::error_category& FileReplacementCategory() {
  static const FileReplacementErrorCategory category;
  return category;
}

std::error_code make_error_code(FileReplacementError error) {
  return {static_cast<int>(error), FileReplacementCategory()};
}
