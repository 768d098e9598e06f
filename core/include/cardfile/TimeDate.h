// The 6-byte date stamp that every card header carries, taken from the local
// clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardfile {

// date:    ((year - 1900) * 16 + month) * 32 + day, kept to 16 bits, so the
//          year field wraps to 0 in 2028
// minutes: hour * 60 + minute
// millis:  (second * 100 + hundredths) * 10
struct DateStamp {
  std::uint16_t date = 0;
  std::uint16_t minutes = 0;
  std::uint16_t millis = 0;
  friend bool operator==(const DateStamp&, const DateStamp&) = default;
};

// Local calendar time, to the hundredth of a second.
struct CivilTime {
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

DateStamp MakeDateStamp(const CivilTime& time);
// The year comes back as 1900 plus the 7-bit year field.
CivilTime CivilTimeOf(const DateStamp& stamp);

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

// On disk: date, minutes, millis, each little-endian.
void EncodeDateStamp(std::byte* dst, const DateStamp& stamp);
DateStamp DecodeDateStamp(const std::byte* src);

// Fills stamp from the local clock.
void GetDateStamp(DateStamp& stamp);
// Sets the system clock from stamp. A refusal (no privilege) is ignored and
// the clock keeps its value.
void SetSystemClock(DateStamp stamp);

}  // namespace cardfile
