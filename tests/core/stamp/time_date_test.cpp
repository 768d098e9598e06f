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
using testsupport::TimeZoneGuard;

bool SameTime(const CivilTime& a, const CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.hundredths == b.hundredths;
}

std::string Show(const CivilTime& t) {
  // The layout is the same as that of the expected clock texts in the ClockTest tables, which are
  // compared with it as strings; a change here must be made there too.
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.hundredths);
  return text;
}

// The year field is listed apart from the calendar year because it holds years since 1900 modulo
// 128 and so cannot be had from the stamp's time by a plain subtraction after 2027.
struct StampCase {
  CivilTime time;
  DateStamp stamp;
  std::uint16_t year_field;
};

// The date word is (year field * 16 + month) * 32 + day. For 7 March 1995 that is (95 * 16 + 3) *
// 32 + 7 = 48743; minutes are 14 * 60 + 5 = 845, and millis 9 * 1000 + 37 * 10 = 9370.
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
    // Years to 2027 come back unchanged; 2028 gives 128 % 128 = 0 and so comes back as 1900.
    expected.year = 1900 + (c.time.year - 1900) % 128;
    EXPECT_TRUE(SameTime(CivilTimeOf(c.stamp), expected))
        << Show(c.time) << " came back as " << Show(CivilTimeOf(c.stamp));
  }
}

TEST(DateStampTest, SixBytesOnDiskLowByteFirst) {
  const DateStamp stamp{48743, 845, 9370};
  std::array<std::byte, kDateStampSize> bytes{};
  EncodeDateStamp(bytes.data(), stamp);
  // The three words are 48743 = 0xBE67, 845 = 0x034D and 9370 = 0x249A, each stored with its low
  // byte first, in the order date, minutes, millis.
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
  // Rounding down to the second keeps the remainder between 0 and 999 milliseconds, and it belongs
  // to the same second that localtime_r breaks up.
  const auto whole = floor<seconds>(now);
  const auto millis = duration_cast<milliseconds>(now - whole).count();
  const std::time_t t = system_clock::to_time_t(whole);
  std::tm local{};
  localtime_r(&t, &local);
  // A leap second may show as 60, which would make millis reach 60000, outside the minute; it is
  // held at 59. Dividing by 10 drops what is finer than a hundredth, as the stamp does.
  return MakeDateStamp({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(millis / 10)});
}

// Joins both time words into one number, since millis alone starts again at 0 with each minute.
// The last value of a day is 1439 * 60000 + 59990 = 86399990.
long MillisOfDay(const DateStamp& s) {
  return s.minutes * 60000L + s.millis;
}

TEST(DateStampTest, GetDateStampReadsTheLocalClock) {
  // The stamp is taken between two readings of the same clock, so it must lie between them,
  // however slow the machine is.
  const DateStamp before = LocalClockStamp();
  DateStamp stamp{};
  GetDateStamp(stamp);
  const DateStamp after = LocalClockStamp();

  EXPECT_EQ(stamp.millis % 10, 0);
  EXPECT_LT(stamp.millis, 60000);
  // The comparisons below use the time of day alone, which falls back to 0 at midnight and would
  // fail without any fault in the stamp.
  if (before.date != after.date) GTEST_SKIP() << "midnight passed during the reading";
  EXPECT_EQ(stamp.date, before.date);
  EXPECT_LE(stamp.minutes - before.minutes, 1);
  // To the hundredth: the sub-second part is the clock's, not zero.
  EXPECT_LE(MillisOfDay(before), MillisOfDay(stamp));
  EXPECT_LE(MillisOfDay(stamp), MillisOfDay(after));
}

// What the replaced set_clock was given.
std::optional<long long> g_set_seconds;
// No real setting has -1 nanoseconds, so the value shows that set_clock was not reached.
long g_set_nanoseconds = -1;
int g_set_result = 0;

// Records the arguments before it answers, so a test can tell a refused call from one that was not
// made. errno is set only with a failing result, as a system call does.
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
    // The text is copied because a later setenv may invalidate the pointer from getenv. An unset
    // TZ is kept apart from an empty one, as they are restored differently.
    saved_tz_ = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Changing the environment is not enough by itself; tzset makes the C library take up the
    // restored zone for the tests that follow.
    tzset();
  }

  // Starts from the real calls and replaces the setting alone, so the machine's clock is not
  // changed while the other calls still work.
  static SystemCalls Recording() {
    SystemCalls calls = PosixSystemCalls();
    calls.set_clock = RecordSetClock;
    return calls;
  }

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(SetSystemClockTest, GivesTheLocalTimeAsEpochSeconds) {
  // 794585109 is 14:05:09 on 7 March 1995 in UTC, and the 370 milliseconds of 9370 become
  // 370'000'000 nanoseconds. In a POSIX zone text the minus in XYZ-1 means east of Greenwich, so
  // the same local time falls 3600 seconds earlier.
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
    // Without the reset a case in which set_clock is not called would pass the check on the value
    // left by the case before.
    g_set_seconds.reset();
    SetSystemClock(c.stamp);
    ASSERT_TRUE(g_set_seconds.has_value()) << c.tz << " " << c.seconds;
    EXPECT_EQ(*g_set_seconds, c.seconds) << c.tz;
    EXPECT_EQ(g_set_nanoseconds, c.nanoseconds) << c.tz;
  }
}

TEST_F(SetSystemClockTest, ARefusalIsSilent) {
  g_set_result = -1;
  SystemCallsGuard guard(Recording());
  const auto captured = CaptureOutput([] { SetSystemClock(DateStamp{48743, 845, 9370}); });
  // The recorder was reached, so the silence below is that of a refused setting and not of a call
  // that gave up earlier.
  EXPECT_TRUE(g_set_seconds.has_value());
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(captured.err, "");
}

// A clock of the tests' own: a reading gives what was set last.
struct FakeClock {
  long long seconds = 0;
  long nanoseconds = 0;
  int sets = 0;     // calls of set_clock, refused ones included
  int refusal = 0;  // errno of a refused setting; 0 takes it
};
FakeClock g_clock;

// Reading succeeds whatever refusal holds; only the setting can be made to fail.
int FakeGetClock(long long* seconds, long* nanoseconds) {
  *seconds = g_clock.seconds;
  *nanoseconds = g_clock.nanoseconds;
  return 0;
}

// Counts first, then refuses without touching the time, so a refused attempt shows in sets and not
// in the clock.
int FakeSetClock(long long seconds, long nanoseconds) {
  ++g_clock.sets;
  if (g_clock.refusal != 0) {
    errno = g_clock.refusal;
    return -1;
  }
  g_clock.seconds = seconds;
  g_clock.nanoseconds = nanoseconds;
  return 0;
}

// The fake clock at a local time given as "YYYY-MM-DD hh:mm:ss.hh".
void SetFakeClock(const char* local) {
  std::tm fields{};
  int hundredths = 0;
  // A fatal assertion in a helper leaves the helper only; the calling test goes on with the clock
  // as it was.
  ASSERT_EQ(
      std::sscanf(local, "%d-%d-%d %d:%d:%d.%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &hundredths),
      7);
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  // Lets mktime decide whether summer time holds on that date. The zone must therefore be set
  // before this function is called.
  fields.tm_isdst = -1;
  // Also clears sets and refusal, so a test has to give its refusal after this call.
  g_clock = FakeClock{};
  g_clock.seconds = std::mktime(&fields);
  g_clock.nanoseconds = hundredths * 10'000'000L + 4'321;  // below a hundredth, kept by a date
}

std::string FakeClockText() {
  const auto t = static_cast<std::time_t>(g_clock.seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return Show({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
               local.tm_sec, static_cast<int>(g_clock.nanoseconds / 10'000'000)});
}

// A stamp from its fields as they are, valid or not.
constexpr DateStamp Stamp(int year_field, int month, int day, int minutes, int millis) {
  // The fields are not checked, but they must fit their bits: month 15 and day 31 are the largest
  // that do not spill into the next field. Stamp(95, 3, 7, ...) gives the date 48743.
  return DateStamp{static_cast<std::uint16_t>((year_field * 16 + month) * 32 + day),
                   static_cast<std::uint16_t>(minutes), static_cast<std::uint16_t>(millis)};
}

// Runs in UTC with both reading and setting on g_clock, so what SetSystemClock reads to keep one
// part is the time the test has put there.
class ClockTest : public ::testing::Test {
 protected:
  static SystemCalls Fake() {
    SystemCalls calls = PosixSystemCalls();
    calls.get_clock = FakeGetClock;
    calls.set_clock = FakeSetClock;
    return calls;
  }

  TimeZoneGuard zone_{"UTC0"};
  SystemCallsGuard guard_{Fake()};
};

constexpr int k1405 = 14 * 60 + 5;  // 14:05 as minutes of the day

TEST_F(ClockTest, EachPartIsSetOnlyWhenValidAndTheOtherKept) {
  const char* const kStart = "2001-06-15 10:20:30.40";
  // The set column says which parts were valid and taken. A refused part is filled from the
  // starting clock: month 13 with 14:05:09.37 leaves 2001-06-15 and changes the time only. Of an
  // all-zero stamp the date is refused for month 0, while its time is a valid midnight.
  const struct {
    const char* what;
    DateStamp stamp;
    ClockSet set;
    const char* clock;  // afterwards
  } cases[] = {
      {"both", Stamp(95, 3, 7, k1405, 9370), {true, true}, "1995-03-07 14:05:09.37"},
      {"the first day taken", Stamp(80, 1, 1, 0, 0), {true, true}, "1980-01-01 00:00:00.00"},
      {"the last the field holds",
       Stamp(127, 12, 31, 1439, 59990),
       {true, true},
       "2027-12-31 23:59:59.99"},
      {"29 February 1996", Stamp(96, 2, 29, k1405, 0), {true, true}, "1996-02-29 14:05:00.00"},
      {"29 February 2000", Stamp(100, 2, 29, k1405, 0), {true, true}, "2000-02-29 14:05:00.00"},
      {"millis 59999", Stamp(95, 3, 7, k1405, 59999), {true, true}, "1995-03-07 14:05:59.99"},
      {"millis 9375", Stamp(95, 3, 7, k1405, 9375), {true, true}, "1995-03-07 14:05:09.37"},
      // The date refused, the time set on the clock's own date.
      {"1979", Stamp(79, 12, 31, k1405, 9370), {false, true}, "2001-06-15 14:05:09.37"},
      {"year field 0: 1900, or 2028 wrapped",
       Stamp(0, 1, 1, k1405, 9370),
       {false, true},
       "2001-06-15 14:05:09.37"},
      {"month 0", Stamp(95, 0, 7, k1405, 9370), {false, true}, "2001-06-15 14:05:09.37"},
      {"month 13", Stamp(95, 13, 7, k1405, 9370), {false, true}, "2001-06-15 14:05:09.37"},
      {"month 15", Stamp(95, 15, 7, k1405, 9370), {false, true}, "2001-06-15 14:05:09.37"},
      {"day 0", Stamp(95, 3, 0, k1405, 9370), {false, true}, "2001-06-15 14:05:09.37"},
      {"31 April", Stamp(95, 4, 31, k1405, 9370), {false, true}, "2001-06-15 14:05:09.37"},
      {"29 February 1999", Stamp(99, 2, 29, k1405, 9370), {false, true}, "2001-06-15 14:05:09.37"},
      {"30 February 1996", Stamp(96, 2, 30, k1405, 9370), {false, true}, "2001-06-15 14:05:09.37"},
      // The time refused, the date set with the clock's own time.
      {"minutes 1440", Stamp(95, 3, 7, 1440, 9370), {true, false}, "1995-03-07 10:20:30.40"},
      {"minutes 65535", Stamp(95, 3, 7, 65535, 9370), {true, false}, "1995-03-07 10:20:30.40"},
      {"millis 60000", Stamp(95, 3, 7, k1405, 60000), {true, false}, "1995-03-07 10:20:30.40"},
      {"millis 65535", Stamp(95, 3, 7, k1405, 65535), {true, false}, "1995-03-07 10:20:30.40"},
      {"neither", Stamp(0, 0, 0, 1440, 60000), {false, false}, kStart},
      {"all zero", Stamp(0, 0, 0, 0, 0), {false, true}, "2001-06-15 00:00:00.00"},
  };
  for (const auto& c : cases) {
    SetFakeClock(kStart);
    // Taken before the call, as the setting replaces it. The start of .40 holds 400'004'321
    // nanoseconds, so 4'321 must still be there after a setting of the date alone.
    const long below_a_hundredth = g_clock.nanoseconds % 10'000'000;
    EXPECT_EQ(SetSystemClock(c.stamp), c.set) << c.what;
    EXPECT_EQ(FakeClockText(), c.clock) << c.what;
    // Date and time go out in one setting, so the clock does not pass through a mixed moment; with
    // neither part valid there is none.
    EXPECT_EQ(g_clock.sets, c.set.date || c.set.time ? 1 : 0) << c.what;
    // A date alone keeps the time to the nanosecond.
    if (!c.set.time) {
      EXPECT_EQ(g_clock.nanoseconds % 10'000'000, below_a_hundredth) << c.what;
    }
  }
}

TEST_F(ClockTest, ARefusedSettingLeavesTheWholeClock) {
  const char* const kStart = "2001-06-15 10:20:30.40";
  // One stamp with both parts valid, one with only the time and one with only the date: each leads
  // to an attempt at setting, and each must report nothing set.
  for (const DateStamp stamp :
       {Stamp(95, 3, 7, k1405, 9370), Stamp(79, 3, 7, k1405, 9370), Stamp(95, 3, 7, 1440, 0)}) {
    SetFakeClock(kStart);
    g_clock.refusal = EPERM;
    const auto captured = CaptureOutput([&] { EXPECT_EQ(SetSystemClock(stamp), ClockSet{}); });
    // One attempt and no more: a refusal is not followed by a second try with one part.
    EXPECT_EQ(g_clock.sets, 1);
    EXPECT_EQ(FakeClockText(), kStart);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "");
  }
}

TEST_F(ClockTest, ALocalTimeThatSummerTimeSkipsIsNotSetAtAll) {
  // Central Europe: on 26 March 1995 the clock went from 02:00 to 03:00.
  TimeZoneGuard::Set("CET-1CEST,M3.5.0,M10.5.0/3");
  // Minute 150 is 02:30, inside the gap. The second case reaches it by the stamp's time on the
  // clock's date, the third by the stamp's date under the clock's time, since minutes 1440 are
  // refused. A null clock means that it must stay as it started; 119 and 180 are the minutes on
  // either side.
  const struct {
    const char* what;
    const char* start;
    DateStamp stamp;
    ClockSet set;
    const char* clock;
  } cases[] = {
      {"both in the gap", "2001-06-15 10:20:30.40", Stamp(95, 3, 26, 150, 0), {}, nullptr},
      {"a time into the gap", "1995-03-26 10:20:30.40", Stamp(0, 0, 0, 150, 0), {}, nullptr},
      {"a date under a time in the gap",
       "1995-03-25 02:30:00.00",
       Stamp(95, 3, 26, 1440, 0),
       {},
       nullptr},
      {"just before",
       "2001-06-15 10:20:30.40",
       Stamp(95, 3, 26, 119, 59990),
       {true, true},
       "1995-03-26 01:59:59.99"},
      {"just after",
       "2001-06-15 10:20:30.40",
       Stamp(95, 3, 26, 180, 0),
       {true, true},
       "1995-03-26 03:00:00.00"},
  };
  for (const auto& c : cases) {
    SetFakeClock(c.start);
    const std::string before = FakeClockText();
    EXPECT_EQ(SetSystemClock(c.stamp), c.set) << c.what;
    EXPECT_EQ(FakeClockText(), c.clock == nullptr ? before : std::string(c.clock)) << c.what;
    if (c.clock == nullptr) {
      // The gap must be noticed before set_clock is called; an unchanged clock text alone would
      // not prove that.
      EXPECT_EQ(g_clock.sets, 0) << c.what;
    }
  }
}

TEST_F(ClockTest, AStampJustTakenSetsTheSameClockToTheHundredth) {
  for (const char* moment :
       {"2001-06-15 10:20:30.40", "1999-12-31 23:59:59.99", "2027-12-31 00:00:00.00"}) {
    SetFakeClock(moment);
    DateStamp stamp{};
    GetDateStamp(stamp);
    // Moves the clock away, so that only a real setting can bring back the text of the moment.
    g_clock.seconds = 0;  // anywhere else
    EXPECT_EQ(SetSystemClock(stamp), (ClockSet{true, true})) << moment;
    EXPECT_EQ(FakeClockText(), moment);
  }
  // From 2028 on the year field has wrapped: only the time goes back.
  SetFakeClock("2028-01-01 12:00:00.50");
  DateStamp stamp{};
  GetDateStamp(stamp);
  // Another date and time, to tell apart what is restored and what is kept: the stamp's year field
  // is 0, so 5 May 2030 stays and only 12:00:00.50 returns.
  SetFakeClock("2030-05-05 00:00:00.00");
  EXPECT_EQ(SetSystemClock(stamp), (ClockSet{false, true}));
  EXPECT_EQ(FakeClockText(), "2030-05-05 12:00:00.50");
}

}  // namespace
}  // namespace cardfile
