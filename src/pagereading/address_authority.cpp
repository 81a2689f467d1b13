#include "pagereading/address_authority.h"

#include <cstddef>
#include <string>

namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSchemeByte(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The bytes of an address that count, read from its start: tabs and line breaks are skipped.
class AddressReader {
 public:
  // Browsers drop the C0 bytes and blanks at the start too.
  explicit AddressReader(std::string_view address) : address_(address) {
    while (at_ < address_.size() && static_cast<unsigned char>(address_[at_]) <= 0x20) ++at_;
  }
  bool AtEnd() const { return at_ == address_.size(); }
  char Peek() const { return address_[at_]; }
  void Next() {
    ++at_;
    Skip();
  }

 private:
  void Skip() {
    while (at_ < address_.size() &&
           (address_[at_] == '\t' || address_[at_] == '\n' || address_[at_] == '\r')) {
      ++at_;
    }
  }

  std::string_view address_;
  std::size_t at_ = 0;
};

// kSpecial: a scheme whose address always has an authority, however many slashes follow it.
enum class Scheme { kNone, kSpecial, kOther };

// Reads the scheme and its ':' when the address starts with one; otherwise reads nothing.
Scheme ReadScheme(AddressReader& reader) {
  AddressReader after = reader;
  if (after.AtEnd() || !IsLetter(after.Peek())) return Scheme::kNone;
  std::string name;
  while (!after.AtEnd() && IsSchemeByte(after.Peek())) {
    const char c = after.Peek();
    name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    after.Next();
  }
  if (after.AtEnd() || after.Peek() != ':') return Scheme::kNone;
  after.Next();
  reader = after;
  const bool special =
      name == "http" || name == "https" || name == "ftp" || name == "ws" || name == "wss";
  return special ? Scheme::kSpecial : Scheme::kOther;
}

}  // namespace

bool HidesItsHost(std::string_view address) {
  AddressReader reader(address);
  const Scheme scheme = ReadScheme(reader);
  std::size_t slashes = 0;
  for (; !reader.AtEnd() && (reader.Peek() == '/' || reader.Peek() == '\\'); reader.Next()) {
    ++slashes;
  }
  if (slashes < 2 && scheme != Scheme::kSpecial) return false;
  for (; !reader.AtEnd(); reader.Next()) {
    const char c = reader.Peek();
    if (c == '/' || c == '?' || c == '#') return false;
    if (c == '@') return true;
  }
  return false;
}
