#include "console/console.h"

namespace {
constexpr std::string_view kEraseBlanks =
    "                                                                               ";
static_assert(kEraseBlanks.size() == 79);
}  // namespace

void WriteLineEnd() {
  WriteText("\r\n");
}

void EraseCurrentLine() {
  MoveCursorToLineStart();
  WriteText(kEraseBlanks);
  MoveCursorToLineStart();
}
