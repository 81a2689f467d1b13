#include "net/failure_words.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A platform's reason reaches the cause on one line, whatever its line ends and blanks; one that
// says nothing is said to give no reason.
TEST(TlsFailureCause, RefusalGivesTheReasonOnOneLine) {
  struct Case {
    const char* label;
    std::string reason;
    const char* cause;
  } cases[] = {
      {"one line", "unsupported protocol", "the TLS handshake failed (unsupported protocol)"},
      {"a message over lines, with its line end",
       "The client and server cannot communicate,\r\nbecause they do not possess a common "
       "algorithm.\r\n",
       "the TLS handshake failed (The client and server cannot communicate, because they do not "
       "possess a common algorithm.)"},
      {"tabs and runs of blanks", " \tno  protocol\n\nversion \t",
       "the TLS handshake failed (no "
       "protocol version)"},
      {"nothing", "", "the TLS handshake failed (no reason given)"},
      {"only blanks", " \r\n", "the TLS handshake failed (no reason given)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(TlsFailureCause(TlsFailure::kRefused, c.reason), c.cause);
  }
}

}  // namespace
