#include "cardfile/TimeDate.h"

#include <optional>

#include "core/stamp/LocalTime.h"
#include "core/stamp/SystemClock.h"

namespace cardfile {
namespace {

constexpr int kMonthsShift = 16;  // months per year field step, as packed
constexpr int kDaysShift = 32;
constexpr int kMinutesPerHour = 60;
constexpr int kHundredthsPerSecond = 100;
constexpr int kMillisPerSecond = 1000;
constexpr int kNanosPerMilli = 1'000'000;
constexpr int kMinutesPerDay = 24 * kMinutesPerHour;
constexpr int kMillisPerMinute = 60 * kMillisPerSecond;

}  // namespace

DateStamp MakeDateStamp(const CivilTime& time) {
  DateStamp stamp;
  const int packed =
      ((time.year - kStampYearBase) * kMonthsShift + time.month) * kDaysShift + time.day;
  stamp.date = static_cast<std::uint16_t>(packed & 0xFFFF);
  stamp.minutes = static_cast<std::uint16_t>(time.hour * kMinutesPerHour + time.minute);
  stamp.millis = static_cast<std::uint16_t>((time.second * kHundredthsPerSecond + time.hundredths) *
                                            kMillisPerHundredth);
  return stamp;
}

CivilTime CivilTimeOf(const DateStamp& stamp) {
  CivilTime time;
  time.year = StampYear(stamp) + kStampYearBase;
  time.month = StampMonth(stamp);
  time.day = StampDay(stamp);
  time.hour = stamp.minutes / kMinutesPerHour;
  time.minute = stamp.minutes % kMinutesPerHour;
  time.second = stamp.millis / kMillisPerSecond;
  time.hundredths = (stamp.millis % kMillisPerSecond) / kMillisPerHundredth;
  return time;
}

void GetDateStamp(DateStamp& stamp) {
  // One reading of the clock for date and time, so a stamp taken at midnight
  // cannot pair one day's date with the next day's time.
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  GetClock(seconds, nanoseconds);
  CivilTime time;
  if (const std::optional<LocalTime> local = LocalTimeOfSeconds(seconds)) {
    time.year = local->year;
    time.month = local->month;
    time.day = local->day;
    time.hour = local->hour;
    time.minute = local->minute;
    time.second = local->second;
  }
  time.hundredths = nanoseconds / (kMillisPerHundredth * kNanosPerMilli);
  stamp = MakeDateStamp(time);
}

ClockSet SetSystemClock(DateStamp stamp) {
  const CivilTime wanted = CivilTimeOf(stamp);
  ClockSet set;
  set.date = wanted.year >= kClockFirstYear && wanted.year <= kClockLastYear &&
             IsCalendarDate(wanted.year, wanted.month, wanted.day);
  set.time = stamp.minutes < kMinutesPerDay && stamp.millis < kMillisPerMinute;
  if (!set.date && !set.time) return {};

  // Date and time go to the clock in one setting, the part not given as the
  // clock has it now: a refusal then leaves the whole clock as it was.
  LocalTime local;
  std::int32_t nanoseconds = 0;
  if (!set.date || !set.time) {
    std::int64_t now = 0;
    if (!GetClock(now, nanoseconds)) return {};
    const std::optional<LocalTime> current = LocalTimeOfSeconds(now);
    if (!current) return {};
    local = *current;
  }
  if (set.date) {
    local.year = wanted.year;
    local.month = wanted.month;
    local.day = wanted.day;
  }
  if (set.time) {
    local.hour = wanted.hour;
    local.minute = wanted.minute;
    local.second = wanted.second;
    nanoseconds = wanted.hundredths * kMillisPerHundredth * kNanosPerMilli;
  }
  const std::optional<std::int64_t> seconds = SecondsOfLocalTime(local);
  if (!seconds || !SetClock(*seconds, nanoseconds)) return {};
  return set;
}

}  // namespace cardfile
