// libFuzzer target: any answer must be read without a crash, in bounded time; what is shown of
// it must hold no control character, and every record it yields must read back as exactly four
// CSV fields.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "citylist/city_list.h"
#include "pagereading/geo_page_reading.h"
#include "run/page_report.h"

namespace {

// Aborts on any control character that page text could carry to the terminal: C0 bytes and DEL
// but the line ends the tool writes itself, and C1 characters in UTF-8 (C2 80 to C2 9F).
class CheckingConsole final : public Console {
 public:
  void WriteText(std::string_view text) override {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte < 0x20 && byte != '\r' && byte != '\n') std::abort();
      if (byte == 0x7F) std::abort();
      if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
        std::abort();
      }
    }
  }
  void EraseCurrentLine() override {}
  std::string WaitForKey() override { return {}; }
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
  const GeoPageReading reading =
      ReadGeoPage(std::string(reinterpret_cast<const char*>(data), size));
  CheckingConsole console;
  ShowGeoPage(reading, console);
  CityListText list = StartCityList();
  const std::size_t header_size = list.size();
  AppendGeoPageRecords(list, "XX", "Testland", reading);
  CheckRecords(list, header_size);
  return 0;
}
