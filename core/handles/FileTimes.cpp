// The file times of the file access layer: the modification time in DOS's
// packed form, in local time.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "cardfile/FileAccess.h"
#include "core/handles/IoStatus.h"
#include "core/stamp/LocalTime.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

// DOS's packed file time: seconds halved in bits 0-4, minute in 5-10, hour
// in 11-15 of the low word; day in bits 0-4, month in 5-8 and the year from
// 1980 in 9-15 of the high word.
constexpr int kFileYearBase = 1980;
constexpr int kFileLastYear = kFileYearBase + 127;

constexpr std::uint32_t PackFileTime(const LocalTime& t) {
  const auto time = static_cast<std::uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  const auto date =
      static_cast<std::uint32_t>(((t.year - kFileYearBase) << 9) | (t.month << 5) | t.day);
  return (date << 16) | time;
}

constexpr std::uint32_t kFirstFileTime = PackFileTime({kFileYearBase, 1, 1, 0, 0, 0});
constexpr std::uint32_t kLastFileTime = PackFileTime({kFileLastYear, 12, 31, 23, 59, 58});

// A time outside the packed years comes back as the nearest one they hold.
std::uint32_t FileTimeOf(std::int64_t seconds) {
  const std::optional<LocalTime> local = LocalTimeOfSeconds(seconds);
  if (!local) return seconds < 0 ? kFirstFileTime : kLastFileTime;
  if (local->year < kFileYearBase) return kFirstFileTime;
  if (local->year > kFileLastYear) return kLastFileTime;
  return PackFileTime(*local);
}

// The fields as they are, out of range or not.
LocalTime UnpackFileTime(std::uint32_t stamp) {
  const std::uint32_t time = stamp & 0xFFFFu;
  const std::uint32_t date = stamp >> 16;
  return LocalTime{static_cast<int>(date >> 9) + kFileYearBase,
                   static_cast<int>((date >> 5) & 0x0Fu),
                   static_cast<int>(date & 0x1Fu),
                   static_cast<int>(time >> 11),
                   static_cast<int>((time >> 5) & 0x3Fu),
                   static_cast<int>((time & 0x1Fu) * 2)};
}

}  // namespace

void GetFileTime(FileHandle handle, std::uint32_t& stamp) {
  struct stat info {};
  if (Calls().fstat(handle, &info) != 0) {
    Fail(errno);
    return;
  }
  stamp = FileTimeOf(static_cast<std::int64_t>(info.st_mtime));
  Succeed();
}

void SetFileTime(FileHandle handle, std::uint32_t stamp) {
  const std::optional<std::int64_t> seconds = SecondsOfLocalTime(UnpackFileTime(stamp));
  if (!seconds) {
    Refuse(handle, kDosInvalidParameter);
    return;
  }
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(*seconds);
  if (Calls().futimens(handle, times) != 0) {
    Fail(errno);
  } else {
    Succeed();
  }
}

}  // namespace cardfile
