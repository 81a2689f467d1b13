#include "http/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;
using namespace std::chrono_literals;

constexpr sys_seconds kExample = sys_days{std::chrono::year{1994} / 11 / 6} + 8h + 49min + 37s;

TEST(ReadHttpDate, ReadsTheThreeFormsAndNothingElse) {
  const struct Row {
    std::string_view text;
    std::optional<sys_seconds> moment;
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      {"Sun Nov  6 08:49:37 1994", kExample},
      {"Thu, 01 Jan 1970 00:00:00 GMT", sys_seconds{}},
      // Two-digit years below 70 are this century's.
      {"Tuesday, 15-Dec-26 10:00:00 GMT", sys_days{std::chrono::year{2026} / 12 / 15} + 10h},
      {"Thursday, 31-Dec-69 23:59:59 GMT", sys_days{std::chrono::year{2070} / 1 / 1} - 1s},
      {"Wed Dec 31 23:59:59 1969", sys_seconds{} - 1s},
      {"Sun Nov 16 08:49:37 1994", kExample + std::chrono::days{10}},
      // A leap second, and the last day of February in a leap year.
      {"Sat, 31 Dec 2016 23:59:60 GMT", sys_days{std::chrono::year{2017} / 1 / 1}},
      {"Thu, 29 Feb 2024 00:00:00 GMT", sys_days{std::chrono::year{2024} / 2 / 29}},
      // The day's name is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", kExample},
      // Not dates.
      {"", std::nullopt},
      {"120", std::nullopt},
      {"Thu, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Sun Nov  6 08:49:37 94", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:3", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ReadHttpDate(row.text), row.moment);
  }
}

}  // namespace
