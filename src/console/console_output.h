#pragma once

#include <string_view>

/// The console operations that a stage writing its own lines needs.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  virtual void WriteText(std::string_view text) = 0;
  virtual void WriteLineEnd() = 0;
  virtual void EraseCurrentLine() = 0;
};
