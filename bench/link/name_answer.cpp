// The far side's name server: one question, one answer, as small as a resolver accepts.

#include "name_answer.h"

#include <cstdint>

#include "run/run_text.h"

namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::uint16_t kResponse = 0x8000, kAuthoritative = 0x0400, kRecursionDesired = 0x0100,
                        kRecursionAvailable = 0x0080;
constexpr std::uint16_t kNoError = 0, kFormatError = 1, kNoSuchName = 3, kNotImplemented = 4;
constexpr std::uint16_t kTypeA = 1, kClassIn = 1;
constexpr std::uint32_t kAnswerTtlSeconds = 60;

void PutShort(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

std::uint16_t Short(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The question's name: labels up to the empty one, then type and class.
struct Question {
  std::string name;
  std::size_t type_at = 0;  // where its type and class start
  bool well_formed = false;
};

Question ReadQuestion(std::string_view query) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(query.data());
  Question question;
  std::size_t at = kHeaderBytes;
  while (at < query.size()) {
    const std::size_t length = bytes[at++];
    if (length == 0) {
      question.well_formed = at + 4 <= query.size();
      break;
    }
    if (length > 63 || at + length > query.size()) break;
    if (!question.name.empty()) question.name += '.';
    question.name.append(query.substr(at, length));
    at += length;
  }
  question.type_at = at;
  return question;
}

void PutAddress(std::string& answer, const in_addr& address) {
  PutShort(answer, 0xC000 | kHeaderBytes);  // the name, by pointer to the question's
  PutShort(answer, kTypeA);
  PutShort(answer, kClassIn);
  PutShort(answer, kAnswerTtlSeconds >> 16);
  PutShort(answer, kAnswerTtlSeconds & 0xFFFF);
  PutShort(answer, 4);
  answer.append(reinterpret_cast<const char*>(&address.s_addr), 4);
}

}  // namespace

std::string NameAnswer(std::string_view query, const std::string& host_name,
                       const in_addr& address) {
  if (query.size() < kHeaderBytes) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(query.data());
  const std::uint16_t flags = Short(bytes + 2);
  if (flags & kResponse) return {};
  const std::uint16_t opcode = (flags >> 11) & 0xF;
  const Question question = ReadQuestion(query);
  const std::size_t at = question.type_at;

  std::uint16_t code = kNoError;
  if (opcode != 0) {
    code = kNotImplemented;
  } else if (Short(bytes + 4) != 1 || !question.well_formed) {
    code = kFormatError;
  } else if (LowerCase(question.name) != host_name) {
    code = kNoSuchName;
  }
  const bool has_question = code != kFormatError && code != kNotImplemented;
  const bool gives_address =
      code == kNoError && Short(bytes + at) == kTypeA && Short(bytes + at + 2) == kClassIn;

  std::string answer(query.substr(0, 2));  // the query's id
  PutShort(answer,
           static_cast<std::uint16_t>(kResponse | opcode << 11 | kAuthoritative |
                                      (flags & kRecursionDesired) | kRecursionAvailable | code));
  PutShort(answer, has_question ? 1 : 0);
  PutShort(answer, gives_address ? 1 : 0);
  PutShort(answer, 0);
  PutShort(answer, 0);
  if (has_question) answer.append(query.substr(kHeaderBytes, at + 4 - kHeaderBytes));
  if (gives_address) PutAddress(answer, address);
  return answer;
}
