/*
 * Converts between local calendar fields and seconds since the epoch through the C library.
 * SecondsOfLocalTime checks the ranges, lets mktime convert, and then compares the fields mktime
 * left with those asked for. LocalTimeOfSeconds goes the other way, and also serves to tell a real
 * -1 from a failure.
 */
#include "core/stamp/LocalTime.h"

#include <ctime>
#include <limits>

#include "core/stamp/SystemClock.h"

namespace cardfile {
namespace {

constexpr int kTmYearBase = 1900;
constexpr int kLastSecond = 59;

}  // namespace

bool IsLeapYear(int year) {
  // 1900 is no leap year, 2000 is one.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool IsCalendarDate(int year, int month, int day) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDaysIn.
  if (month < 1 || month > 12 || day < 1) return false;
  const int last = kDaysIn[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= last;
}

std::optional<std::int64_t> SecondsOfLocalTime(const LocalTime& time) {
  if (!IsCalendarDate(time.year, time.month, time.day)) return std::nullopt;
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
      time.second > kLastSecond) {
    return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = time.year - kTmYearBase;
  fields.tm_mon = time.month - 1;
  fields.tm_mday = time.day;
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = time.second;
  // A negative value leaves it to mktime to find out whether summer time applies.
  fields.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&fields);
  // mktime moves a time in the gap on by the gap's length.
  const LocalTime moved{fields.tm_year + kTmYearBase,
                        fields.tm_mon + 1,
                        fields.tm_mday,
                        fields.tm_hour,
                        fields.tm_min,
                        fields.tm_sec};
  // Where clocks go from 2:00 to 3:00, 2:30 comes back as another time and is refused here.
  if (moved != time) return std::nullopt;
  // -1 is a failure, or the second before the epoch.
  if (seconds == static_cast<std::time_t>(-1) && LocalTimeOfSeconds(-1) != time) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(seconds);
}

std::optional<LocalTime> LocalTimeOfSeconds(std::int64_t seconds) {
  if constexpr (sizeof(std::time_t) < sizeof(std::int64_t)) {
    // A narrower time_t would cut the value in the cast that BreakDownLocalTime makes.
    if (seconds < std::numeric_limits<std::time_t>::min() ||
        seconds > std::numeric_limits<std::time_t>::max()) {
      return std::nullopt;
    }
  }
  std::tm fields{};
  if (!BreakDownLocalTime(seconds, fields)) return std::nullopt;
  // A second of 60 becomes 59, which SecondsOfLocalTime accepts.
  return LocalTime{fields.tm_year + kTmYearBase,
                   fields.tm_mon + 1,
                   fields.tm_mday,
                   fields.tm_hour,
                   fields.tm_min,
                   fields.tm_sec > kLastSecond ? kLastSecond : fields.tm_sec};
}

}  // namespace cardfile
