// libFuzzer target: any answer must be read without a crash, in bounded time; what is shown of
// it must be valid UTF-8 that holds no control character and no bidirectional formatting
// character, and every record it yields must read back as exactly four CSV fields. The answer's
// bytes are also made console-safe directly, whole and in parts, which must agree.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "citylist/city_list.h"
#include "console/console_safe.h"
#include "pagereading/geo_page_reading.h"
#include "run/page_report.h"
#include "run/run_output.h"

namespace {

// The code point of the valid UTF-8 sequence at text's start and its length; a length of 0 when
// none starts there. Written out from the standard's table, apart from the tool's own reading.
std::pair<std::uint32_t, std::size_t> DecodeUtf8(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) { return i < text.size() && (b(i) & 0xC0) == 0x80; };
  if (b(0) < 0x80) return {b(0), 1};
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t least = 0;
  if ((b(0) & 0xE0) == 0xC0) {
    length = 2, code = b(0) & 0x1Fu, least = 0x80;
  } else if ((b(0) & 0xF0) == 0xE0) {
    length = 3, code = b(0) & 0x0Fu, least = 0x800;
  } else if ((b(0) & 0xF8) == 0xF0) {
    length = 4, code = b(0) & 0x07u, least = 0x10000;
  } else {
    return {0, 0};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!continuation(i)) return {0, 0};
    code = code << 6 | (b(i) & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, length};
}

bool IsShownControl(std::uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x61C || code == 0x200E ||
         code == 0x200F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// Aborts unless text is valid UTF-8 without control characters; allowed line ends may stand.
void CheckShown(std::string_view text, bool allow_line_ends) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [code, length] = DecodeUtf8(text.substr(i));
    if (length == 0) std::abort();
    const bool line_end = code == '\r' || code == '\n';
    if (IsShownControl(code) && !(allow_line_ends && line_end)) std::abort();
    i += length;
  }
}

// Checks what reaches the terminal: the tool's own line ends, and page text made safe.
class CheckingConsole final : public Console {
 public:
  void WriteText(std::string_view text) override { CheckShown(text, true); }
  void WriteErrorText(std::string_view text) override { CheckShown(text, true); }
  void EraseCurrentLine() override {}
  std::string WaitForKey() override { return {}; }
};

// Makes text safe whole and in parts of a size taken from its own first byte; aborts unless
// both agree and are safe.
void CheckConsoleSafe(std::string_view text) {
  const std::string whole = ConsoleSafe(text);
  CheckShown(whole, false);
  if (whole.size() > text.size()) std::abort();
  const std::size_t part = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 7;
  std::string in_parts;
  for (std::size_t at = 0; at < text.size();) at = AppendConsoleSafe(in_parts, text, at, at + part);
  if (in_parts != whole) std::abort();
}

// Reads one quoted field at at; gives the position after it, or npos when it is malformed.
std::size_t SkipQuotedField(const std::string& text, std::size_t at) {
  if (at >= text.size() || text[at] != '"') return std::string::npos;
  for (++at; at < text.size(); ++at) {
    if (text[at] != '"') continue;
    if (at + 1 < text.size() && text[at + 1] == '"') {
      ++at;
      continue;
    }
    return at + 1;
  }
  return std::string::npos;
}

// Counts the fields of every record after the header; aborts unless each has four.
void CheckRecords(const std::string& list, std::size_t at) {
  while (at < list.size()) {
    for (int field = 1; field <= 4; ++field) {
      at = SkipQuotedField(list, at);
      if (at == std::string::npos) std::abort();
      const std::string_view separator = field < 4 ? "," : "\r\n";
      if (list.compare(at, separator.size(), separator) != 0) std::abort();
      at += separator.size();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckConsoleSafe(bytes);
  const GeoPageReading reading = ReadGeoPage(std::string(bytes));
  CheckingConsole console;
  // Both ways a page is shown: in full, and only its reports, as --quiet shows it.
  for (const bool quiet : {false, true}) {
    RunOutput output(console, quiet);
    ShowGeoPage(reading, output);
  }
  CityListText list = StartCityList();
  const std::size_t header_size = list.size();
  AppendGeoPageRecords(list, "XX", "Testland", reading);
  CheckRecords(list, header_size);
  return 0;
}
