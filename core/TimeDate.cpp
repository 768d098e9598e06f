/*
 * Packs local time into a stamp of three 16-bit numbers, and unpacks one to set the system clock.
 * CivilTime stands between the two with plain fields, filled from the clock or from a stamp.
 * Encoding to bytes is a separate step that leaves the numbers unchanged.
 */
#include "cardfile/TimeDate.h"

#include <chrono>
#include <ctime>

#include "cardfile/FileAccess.h"
#include "core/FileAccessInternal.h"
#include "core/LittleEndian.h"

namespace cardfile {
namespace {

// Both are multipliers, not bit counts: they leave four bits for the month and five for the day.
constexpr int kMonthsShift = 16;  // months per year field step, as packed
constexpr int kDaysShift = 32;
constexpr int kMinutesPerHour = 60;
constexpr int kHundredthsPerSecond = 100;
constexpr int kMillisPerSecond = 1000;
constexpr int kNanosPerMilli = 1'000'000;

}  // namespace

DateStamp MakeDateStamp(const CivilTime& time) {
  DateStamp stamp;
  // Five years past the base, month 3, day 9 packs as (5 * 16 + 3) * 32 + 9 = 2665. Seven bits
  // remain for the year, so the 128th year past the base wraps to 0.
  const int packed =
      ((time.year - kStampYearBase) * kMonthsShift + time.month) * kDaysShift + time.day;
  stamp.date = static_cast<std::uint16_t>(packed & 0xFFFF);
  stamp.minutes = static_cast<std::uint16_t>(time.hour * kMinutesPerHour + time.minute);
  // 12 seconds and 34 hundredths become 12340, which CivilTimeOf splits again into 12 and 34.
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

void EncodeDateStamp(std::byte* dst, const DateStamp& stamp) {
  EncodeFixed16(dst, stamp.date);
  EncodeFixed16(dst + 2, stamp.minutes);
  EncodeFixed16(dst + 4, stamp.millis);
}

DateStamp DecodeDateStamp(const std::byte* src) {
  return DateStamp{DecodeFixed16(src), DecodeFixed16(src + 2), DecodeFixed16(src + 4)};
}

void GetDateStamp(DateStamp& stamp) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // One reading of the clock for date and time, so a stamp taken at midnight
  // cannot pair one day's date with the next day's time.
  const auto now = std::chrono::system_clock::now();
  // Rounded down, so the remainder is never negative and belongs to the second that localtime
  // gets.
  const auto whole = std::chrono::floor<std::chrono::seconds>(now);
  const auto millis = duration_cast<milliseconds>(now - whole).count();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(whole);
  const std::tm* local = std::localtime(&seconds);
  CivilTime time;
  // Without a local time the stamp is made from CivilTime's defaults and the hundredths alone.
  if (local != nullptr) {
    time.year = local->tm_year + kStampYearBase;
    time.month = local->tm_mon + 1;
    time.day = local->tm_mday;
    time.hour = local->tm_hour;
    time.minute = local->tm_min;
    // A leap second shows as the last second of its minute.
    time.second = local->tm_sec > 59 ? 59 : local->tm_sec;
  }
  time.hundredths = static_cast<int>(millis / kMillisPerHundredth);
  stamp = MakeDateStamp(time);
}

void SetSystemClock(DateStamp stamp) {
  const CivilTime time = CivilTimeOf(stamp);
  std::tm local{};
  local.tm_year = time.year - kStampYearBase;
  local.tm_mon = time.month - 1;
  local.tm_mday = time.day;
  local.tm_hour = time.hour;
  local.tm_min = time.minute;
  local.tm_sec = time.second;
  // Lets mktime work out whether daylight saving applies, since a stamp does not record it.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return;
  SetClock(static_cast<std::int64_t>(seconds),
           time.hundredths * kMillisPerHundredth * kNanosPerMilli);
}

}  // namespace cardfile
