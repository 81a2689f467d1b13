#pragma once

#include <string_view>

#include "run/run_world.h"

/// The run's text on its way to the console. Each piece is progress (the progress lines and their
/// dots, the subsites, the closing lines) or a report of a failure or a partial result (the fatal
/// lines, an answer without a list and their count, a file that could not be written or was left
/// as it was). Shown as usual, every piece goes to the console's text in the order it comes. A
/// quiet run drops the progress and writes the reports' lines to standard error, without what
/// frames them on the console.
class RunOutput {
 public:
  RunOutput(Console& console, bool quiet) : console_(console), quiet_(quiet) {}

  /// Progress, in one write; nothing when quiet.
  void Show(std::string_view text) {
    if (!quiet_) console_.WriteText(text);
  }

  /// Whole lines that report a failure or a partial result, framed on the console by before (the
  /// line end that closes a progress line) and after (the blank line after a fatal end), all in one
  /// write; when quiet, the lines alone go to standard error, and nothing when there are none.
  void Report(std::string_view lines, std::string_view before = {}, std::string_view after = {});

  /// Erases the progress line; nothing when quiet.
  void EraseCurrentLine() {
    if (!quiet_) console_.EraseCurrentLine();
  }

 private:
  Console& console_;
  bool quiet_;
};
