/*
 * Checks how calendar times are packed into six-byte date stamps and unpacked again, and how
 * stamps are read from and given to the system clock. The packing tests share one table of times
 * with their expected words. The clock tests replace set_clock in the SystemCalls table by a
 * recorder, so the machine's clock is not changed, and look at the seconds and nanoseconds left in
 * its globals. SetUp clears those globals and TearDown puts the time zone back, as the expected
 * seconds depend on both.
 */
#include "cardfile/TimeDate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "cardfile/FileAccess.h"
#include "frame/SystemCalls.h"
#include "tests/core/CoreTestSupport.h"

namespace cardfile {
namespace {

using testsupport::CaptureOutput;
using testsupport::SystemCallsGuard;

bool SameTime(const CivilTime& a, const CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.hundredths == b.hundredths;
}

std::string Show(const CivilTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.hundredths);
  return text;
}

struct StampCase {
  CivilTime time;
  DateStamp stamp;
  std::uint16_t year_field;
};

// In the date word the day takes the low five bits, the month the next four and the year the rest:
// 23 November 2005 is (105 * 16 + 11) * 32 + 23 = 54135.
const StampCase kStampCases[] = {
    {{1995, 3, 7, 14, 5, 9, 37}, {48743, 845, 9370}, 95},
    {{2000, 1, 1, 0, 0, 0, 0}, {51233, 0, 0}, 100},              // midnight
    {{1999, 12, 31, 23, 59, 59, 99}, {51103, 1439, 59990}, 99},  // the day's last hundredth
    {{2005, 11, 23, 8, 0, 1, 2}, {54135, 480, 1020}, 105},
    {{2027, 12, 31, 23, 59, 59, 99}, {65439, 1439, 59990}, 127},
    {{2028, 1, 1, 0, 0, 0, 0}, {33, 0, 0}, 0},  // the year field wraps
};

TEST(DateStampTest, PacksCalendarTime) {
  for (const StampCase& c : kStampCases) {
    const DateStamp stamp = MakeDateStamp(c.time);
    EXPECT_EQ(stamp.date, c.stamp.date) << Show(c.time);
    EXPECT_EQ(stamp.minutes, c.stamp.minutes) << Show(c.time);
    EXPECT_EQ(stamp.millis, c.stamp.millis) << Show(c.time);
    EXPECT_EQ(StampYear(stamp), c.year_field) << Show(c.time);
    EXPECT_EQ(StampMonth(stamp), c.time.month) << Show(c.time);
    EXPECT_EQ(StampDay(stamp), c.time.day) << Show(c.time);
  }
}

TEST(DateStampTest, UnpacksToTheSameTimeWithTheYearModulo128) {
  for (const StampCase& c : kStampCases) {
    CivilTime expected = c.time;
    // The stamp has only seven bits for the year, so a time in 2028 is expected back as 1900; the
    // earlier rows are unaffected.
    expected.year = 1900 + (c.time.year - 1900) % 128;
    EXPECT_TRUE(SameTime(CivilTimeOf(c.stamp), expected))
        << Show(c.time) << " came back as " << Show(CivilTimeOf(c.stamp));
  }
}

TEST(DateStampTest, SixBytesOnDiskLowByteFirst) {
  const DateStamp stamp{48743, 845, 9370};
  std::array<std::byte, kDateStampSize> bytes{};
  EncodeDateStamp(bytes.data(), stamp);
  // Written out by hand so that the byte order is checked on its own; encoding and decoding with
  // the same wrong order would still agree with each other.
  const std::array<std::byte, kDateStampSize> expected{std::byte{0x67}, std::byte{0xBE},
                                                       std::byte{0x4D}, std::byte{0x03},
                                                       std::byte{0x9A}, std::byte{0x24}};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(DecodeDateStamp(bytes.data()), stamp);
}

// The local clock as a stamp, for comparison with GetDateStamp.
DateStamp LocalClockStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto whole = floor<seconds>(now);
  const auto millis = duration_cast<milliseconds>(now - whole).count();
  const std::time_t t = system_clock::to_time_t(whole);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_sec may be 60 in a leap second; cut to 59, it keeps millis below 60000.
  return MakeDateStamp({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(millis / 10)});
}

// Makes readings in different minutes comparable: 845 minutes and 9370 millis give 50709370.
long MillisOfDay(const DateStamp& s) {
  return s.minutes * 60000L + s.millis;
}

TEST(DateStampTest, GetDateStampReadsTheLocalClock) {
  const DateStamp before = LocalClockStamp();
  DateStamp stamp{};
  GetDateStamp(stamp);
  const DateStamp after = LocalClockStamp();

  EXPECT_EQ(stamp.millis % 10, 0);
  EXPECT_LT(stamp.millis, 60000);
  // Past midnight the later reading has the smaller time of day, so the order checked below would
  // no longer hold.
  if (before.date != after.date) GTEST_SKIP() << "midnight passed during the reading";
  EXPECT_EQ(stamp.date, before.date);
  EXPECT_LE(stamp.minutes - before.minutes, 1);
  // To the hundredth: the sub-second part is the clock's, not zero.
  EXPECT_LE(MillisOfDay(before), MillisOfDay(stamp));
  EXPECT_LE(MillisOfDay(stamp), MillisOfDay(after));
}

// What the replaced set_clock was given.
std::optional<long long> g_set_seconds;
long g_set_nanoseconds = -1;
int g_set_result = 0;

// Keeps the arguments even when it refuses, which lets the refusal test see that the call was
// made.
int RecordSetClock(long long seconds, long nanoseconds) {
  g_set_seconds = seconds;
  g_set_nanoseconds = nanoseconds;
  if (g_set_result != 0) errno = EPERM;
  return g_set_result;
}

class SetSystemClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_set_seconds.reset();
    g_set_nanoseconds = -1;
    g_set_result = 0;
    const char* tz = std::getenv("TZ");
    // An owned copy, because the setenv calls in a test may overwrite the text that getenv points
    // to; nullopt remembers that TZ was not set at all.
    saved_tz_ = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  static SystemCalls Recording() {
    SystemCalls calls = PosixSystemCalls();
    calls.set_clock = RecordSetClock;
    return calls;
  }

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(SetSystemClockTest, GivesTheLocalTimeAsEpochSeconds) {
  // The second row is the last hundredth that the year field can hold, 31 December 2027. The third
  // repeats the first in a zone one hour ahead of UTC, where the same local time comes 3600
  // seconds sooner.
  const struct {
    const char* tz;
    DateStamp stamp;
    long long seconds;
    long nanoseconds;
  } cases[] = {
      {"UTC0", {48743, 845, 9370}, 794585109, 370'000'000},
      {"UTC0", {65439, 1439, 59990}, 1830297599, 990'000'000},
      {"XYZ-1", {48743, 845, 9370}, 794585109 - 3600, 370'000'000},  // an hour east
  };
  SystemCallsGuard guard(Recording());
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    // Each case must make its own call; a value left from the previous one would hide a missing
    // setting.
    g_set_seconds.reset();
    SetSystemClock(c.stamp);
    ASSERT_TRUE(g_set_seconds.has_value()) << c.tz << " " << c.seconds;
    EXPECT_EQ(*g_set_seconds, c.seconds) << c.tz;
    EXPECT_EQ(g_set_nanoseconds, c.nanoseconds) << c.tz;
  }
}

// Takes a stamp from the running clock, gives it back, and turns the recorded seconds into a stamp
// again. The two must be equal in all three words, in whatever zone the test runs.
TEST_F(SetSystemClockTest, SetsTheStampJustTakenToTheHundredth) {
  SystemCallsGuard guard(Recording());
  DateStamp stamp{};
  GetDateStamp(stamp);
  SetSystemClock(stamp);
  ASSERT_TRUE(g_set_seconds.has_value());

  const auto t = static_cast<std::time_t>(*g_set_seconds);
  std::tm local{};
  localtime_r(&t, &local);
  // The recorded nanoseconds are cut to hundredths before packing: 370'000'000 / 10'000'000 = 37.
  const DateStamp set =
      MakeDateStamp({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, static_cast<int>(g_set_nanoseconds / 10'000'000)});
  EXPECT_EQ(set, stamp);
}

TEST_F(SetSystemClockTest, ARefusalIsSilent) {
  g_set_result = -1;
  SystemCallsGuard guard(Recording());
  // Both output streams are captured around the one call, as the refusal must leave no message on
  // either.
  const auto captured = CaptureOutput([] { SetSystemClock(DateStamp{48743, 845, 9370}); });
  EXPECT_TRUE(g_set_seconds.has_value());
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(captured.err, "");
}

}  // namespace
}  // namespace cardfile
