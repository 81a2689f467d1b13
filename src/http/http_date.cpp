#include "http/http_date.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The text of a date, read from the front; every reading step fails, and leaves the reading in
// that state, as soon as the text is not as expected.
class DateText {
 public:
  explicit DateText(std::string_view text) : rest_(text) {}

  bool ok() const { return ok_; }
  bool AtEnd() const { return ok_ && rest_.empty(); }

  // Takes the literal when the text goes on with it; the reading stays good either way.
  bool Skip(std::string_view literal) {
    if (!ok_ || !rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }

  void Expect(std::string_view literal) {
    if (!Skip(literal)) ok_ = false;
  }

  // Exactly count decimal digits.
  int Digits(std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ok_ || rest_.empty() || rest_[0] < '0' || rest_[0] > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (rest_[0] - '0');
      rest_.remove_prefix(1);
    }
    return value;
  }

  // One of the names; gives its index from 1.
  template <std::size_t N>
  unsigned Name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      if (rest_.starts_with(names[i])) {
        rest_.remove_prefix(names[i].size());
        return static_cast<unsigned>(i + 1);
      }
    }
    ok_ = false;
    return 0;
  }

  // A time of day, "HH:MM:SS", as seconds since midnight.
  std::chrono::seconds TimeOfDay() {
    const int hours = Digits(2);
    Expect(":");
    const int minutes = Digits(2);
    Expect(":");
    const int seconds = Digits(2);
    // A leap second is written as the sixtieth second of its minute.
    if (hours > 23 || minutes > 59 || seconds > 60) ok_ = false;
    return std::chrono::hours(hours) + std::chrono::minutes(minutes) +
           std::chrono::seconds(seconds);
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

std::optional<std::chrono::sys_seconds> Moment(const DateText& text, int year, unsigned month,
                                               int day, std::chrono::seconds time_of_day) {
  if (!text.AtEnd()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + time_of_day;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" and "Sunday, 06-Nov-94 08:49:37 GMT": the day's name, the
// day, month and year apart by separator, the time and "GMT".
template <std::size_t N>
std::optional<std::chrono::sys_seconds> ReadGmtForm(std::string_view text,
                                                    const std::array<std::string_view, N>& days,
                                                    std::string_view separator,
                                                    std::size_t year_digits) {
  DateText date(text);
  date.Name(days);
  date.Expect(", ");
  const int day = date.Digits(2);
  date.Expect(separator);
  const unsigned month = date.Name(kMonthNames);
  date.Expect(separator);
  int year = date.Digits(year_digits);
  if (year_digits == 2) year += year < 70 ? 2000 : 1900;
  date.Expect(" ");
  const std::chrono::seconds time = date.TimeOfDay();
  date.Expect(" GMT");
  return Moment(date, year, month, day, time);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::chrono::sys_seconds> ReadAsctimeForm(std::string_view text) {
  DateText date(text);
  date.Name(kDayNames);
  date.Expect(" ");
  const unsigned month = date.Name(kMonthNames);
  date.Expect(" ");
  const int day = date.Skip(" ") ? date.Digits(1) : date.Digits(2);
  date.Expect(" ");
  const std::chrono::seconds time = date.TimeOfDay();
  date.Expect(" ");
  const int year = date.Digits(4);
  return Moment(date, year, month, day, time);
}

}  // namespace

std::optional<std::chrono::sys_seconds> ReadHttpDate(std::string_view text) {
  if (auto moment = ReadGmtForm(text, kDayNames, " ", 4)) return moment;
  if (auto moment = ReadGmtForm(text, kLongDayNames, "-", 2)) return moment;
  return ReadAsctimeForm(text);
}
