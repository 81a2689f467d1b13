#include "run/run_output.h"

#include <string>

void RunOutput::Report(std::string_view lines, std::string_view before, std::string_view after) {
  if (quiet_) {
    if (!lines.empty()) console_.WriteErrorText(lines);
    return;
  }
  const std::string text = std::string(before) + std::string(lines) + std::string(after);
  if (!text.empty()) console_.WriteText(text);
}
