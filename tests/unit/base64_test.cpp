#include "http/base64.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// RFC 4648's own vectors, and bytes that are not text.
TEST(Base64, EncodesEveryByteWithPadding) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {std::string_view("\0\xff\xfe", 3), "AP/+"},
      {"\xc3\xa9t\xc3\xa9:", "w6l0w6k6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64(c.bytes), c.text);
  }
}

}  // namespace
