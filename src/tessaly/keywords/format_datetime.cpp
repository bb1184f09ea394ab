// RFC 3339 dates, times and durations. Every position that calls for a digit takes only the
// bytes "0" to "9": other scripts' digits and signs are not digits here.
#include <cstddef>
#include <string_view>

#include "tessaly/keywords/format_checks.h"

namespace quorvela::tessaly {

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The value of two digits at `at`, or -1.
int two_digits(std::string_view s, std::size_t at) noexcept {
  if (at + 2 > s.size() || !is_digit(s[at]) || !is_digit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

constexpr bool is_leap_year(int year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) noexcept {
  switch (month) {
    case 2:
      return is_leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

}  // namespace

bool check_date(std::string_view s) noexcept {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  const int century = two_digits(s, 0);
  const int year_in_century = two_digits(s, 2);
  const int month = two_digits(s, 5);
  const int day = two_digits(s, 8);
  if (century < 0 || year_in_century < 0 || month < 1 || month > 12 || day < 1) return false;
  return day <= days_in_month(century * 100 + year_in_century, month);
}

bool check_time(std::string_view s) noexcept {
  if (s.size() < 9 || s[2] != ':' || s[5] != ':') return false;
  const int hour = two_digits(s, 0);
  const int minute = two_digits(s, 3);
  const int second = two_digits(s, 6);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return false;
  }
  std::size_t i = 8;
  if (s[i] == '.') {
    const std::size_t first = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == first) return false;
  }
  if (i >= s.size()) return false;  // the offset is mandatory
  int offset_minutes = 0;           // local time minus UTC
  const char sign = s[i];
  if (sign == 'Z' || sign == 'z') {
    if (i + 1 != s.size()) return false;
  } else if (sign == '+' || sign == '-') {
    if (s.size() - i != 6 || s[i + 3] != ':') return false;
    const int offset_hour = two_digits(s, i + 1);
    const int offset_minute = two_digits(s, i + 4);
    if (offset_hour < 0 || offset_hour > 23 || offset_minute < 0 || offset_minute > 59) {
      return false;
    }
    offset_minutes = offset_hour * 60 + offset_minute;
    if (sign == '-') offset_minutes = -offset_minutes;
  } else {
    return false;
  }
  if (second != 60) return true;
  // A leap second exists only at the last minute of a UTC day.
  constexpr int kDay = 24 * 60;
  const int utc = ((hour * 60 + minute - offset_minutes) % kDay + kDay) % kDay;
  return utc == kDay - 1;
}

bool check_date_time(std::string_view s) noexcept {
  const std::size_t t = s.find_first_of("Tt");
  if (t == std::string_view::npos || t == 0) return false;
  return check_date(s.substr(0, t)) && check_time(s.substr(t + 1));
}

bool check_duration(std::string_view s) noexcept {
  if (s.size() < 2 || s[0] != 'P') return false;
  // Designators in their order; a component must come after every earlier one of its part.
  constexpr std::string_view kDateOrder = "YMWD";
  constexpr std::string_view kTimeOrder = "HMS";
  bool in_time = false;
  int last = -1;  // order index of the last component of the current part
  bool years = false, months = false, weeks = false, days = false;
  bool hours = false, minutes = false, seconds = false;
  std::size_t i = 1;
  while (i < s.size()) {
    if (s[i] == 'T') {
      if (in_time || i + 1 == s.size()) return false;
      in_time = true;
      last = -1;
      ++i;
      continue;
    }
    const std::size_t digits = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == digits || i == s.size()) return false;
    const char designator = s[i++];
    const std::string_view order = in_time ? kTimeOrder : kDateOrder;
    const std::size_t index = order.find(designator);
    if (index == std::string_view::npos || static_cast<int>(index) <= last) return false;
    if (!in_time) {
      // Weeks stand alone among the date components.
      if (weeks || (designator == 'W' && last != -1)) return false;
    }
    last = static_cast<int>(index);
    if (in_time) {
      (designator == 'H' ? hours : designator == 'M' ? minutes : seconds) = true;
    } else {
      (designator == 'Y'   ? years
       : designator == 'M' ? months
       : designator == 'W' ? weeks
                           : days) = true;
    }
  }
  if (years && days && !months) return false;
  if (hours && seconds && !minutes) return false;
  return true;
}

}  // namespace quorvela::tessaly
