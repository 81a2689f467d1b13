// libFuzzer target: any response must be read without a crash, in bounded time, and every
// record it yields must read back as exactly four CSV fields.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "citylist/city_list.h"
#include "citylist/geo_page_interpretation.h"

namespace {

class DiscardingConsole final : public ConsoleOutput {
 public:
  void WriteText(std::string_view text) override {
    for (char c : text) {
      // Page text must never reach the terminal as a control byte.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n') std::abort();
      if (c == 0x7F) std::abort();
    }
  }
  void WriteLineEnd() override {}
  void EraseCurrentLine() override {}
};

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
  const std::string response(reinterpret_cast<const char*>(data), size);
  CityListText list = StartCityList();
  const std::size_t header_size = list.size();
  DiscardingConsole console;
  InterpretGeoPage("XX", "Testland", response, list, console);
  CheckRecords(list, header_size);
  return 0;
}
