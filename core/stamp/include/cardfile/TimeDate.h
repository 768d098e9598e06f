// The 6-byte date stamp that every card header carries, taken from the local
// clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cardfile/CardFormat.h"
#include "cardfile/Export.h"

namespace cardfile {

// Local calendar time, to the hundredth of a second.
struct CARDFILE_EXPORT CivilTime {
  int year = 1900;  // full year
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

inline constexpr int kStampYearBase = 1900;
inline constexpr int kMillisPerHundredth = 10;

CARDFILE_EXPORT DateStamp MakeDateStamp(const CivilTime& time);
// The year comes back as 1900 plus the 7-bit year field.
CARDFILE_EXPORT CivilTime CivilTimeOf(const DateStamp& stamp);

// Year number as ShowDate shows it: the year less 1900, modulo 128.
inline std::uint16_t StampYear(const DateStamp& s) {
  return s.date / 512;
}
inline std::uint16_t StampMonth(const DateStamp& s) {
  return (s.date % 512) / 32;
}
inline std::uint16_t StampDay(const DateStamp& s) {
  return s.date % 32;
}

// Fills stamp from the local clock.
CARDFILE_EXPORT void GetDateStamp(DateStamp& stamp);

// The years whose dates the clock takes, as DOS takes them. A stamp's year
// field below 80 (1900 to 1979, and every stamp taken from 2028 on) names
// none of them.
inline constexpr int kClockFirstYear = 1980;
inline constexpr int kClockLastYear = 2099;

// Which parts of the clock SetSystemClock set, as DOS answers its two calls.
struct CARDFILE_EXPORT ClockSet {
  bool date = false;
  bool time = false;
  friend bool operator==(const ClockSet&, const ClockSet&) = default;
};

// Sets the system clock's local date and time from stamp, each part only
// when it is valid, and leaves the other part as it is. The date is valid
// when it is a calendar date of kClockFirstYear to kClockLastYear; the time
// when minutes is below 1440 and millis below 60000 (millis not a multiple of
// 10 lose the rest). A local time that a change to summer time skips, or a
// refusal by the system (no privilege), leaves the whole clock as it was and
// sets neither part. Callers may ignore the answer.
CARDFILE_EXPORT ClockSet SetSystemClock(DateStamp stamp);

}  // namespace cardfile
