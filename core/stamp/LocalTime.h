// Local calendar time to the second, as the system's time zone counts it,
// converted both ways exactly: a time that the zone does not have is refused
// rather than moved to one it has.
#pragma once

#include <cstdint>
#include <optional>

namespace cardfile {

struct LocalTime {
  int year = 1970;  // full year
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to the month's last day
  int hour = 0;     // 0 to 23
  int minute = 0;   // 0 to 59
  int second = 0;   // 0 to 59
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

bool IsLeapYear(int year);
// month 1 to 12 and day 1 to the month's last day.
bool IsCalendarDate(int year, int month, int day);

// Seconds since the epoch; nothing when a field is out of its range or the
// time falls in the gap that a change to summer time leaves.
std::optional<std::int64_t> SecondsOfLocalTime(const LocalTime& time);
// Nothing when the year does not fit. A leap second shows as the last second
// of its minute.
std::optional<LocalTime> LocalTimeOfSeconds(std::int64_t seconds);

}  // namespace cardfile
