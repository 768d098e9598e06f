// The layer's operations that no card uses: they keep the status protocol
// (0 on success, a DOS code and the failure value otherwise) like the rest.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cardfile/FileAccess.h"
#include "core/handles/FileAccessInternal.h"
#include "frame/SystemCalls.h"
#include "tests/core/CoreTestSupport.h"

namespace cardfile {
namespace {

using testsupport::Bytes;
using testsupport::InWorkDir;
using testsupport::ReadFileBytes;
using testsupport::SystemCallsGuard;
using testsupport::TimeZoneGuard;
using testsupport::WriteFileBytes;

// Runs the handle, rename, delete, temp file and file time operations on real files in a work
// directory, then checks the status, the output values and what the disk holds. FileTimeTest
// builds on this fixture with an open handle and a fixed time zone, RenameTest with replaced
// system calls steered by globals. Refusals that a real file would not give come from a copy of
// the PosixSystemCalls() table with members swapped, which a SystemCallsGuard installs before the
// operation runs. A later operation sets the status anew, so it has to be read before the next
// one.
class SpareOperationsTest : public InWorkDir {};

// 14:05:08 on 7 March 1995, packed as DOS packs file times: time in the low
// word (seconds halved), date from 1980 in the high word.
constexpr std::uint32_t kPackedTime = (14u << 11) | (5u << 5) | (8u / 2);
// 1995 is stored as 15, so the date is 15 * 512 + 3 * 32 + 7 = 7783, or 0x1E67; the time above is
// 0x70A4.
constexpr std::uint32_t kPackedDate = ((1995u - 1980u) << 9) | (3u << 5) | 7u;
// The date half goes on top, which gives 0x1E6770A4.
constexpr std::uint32_t kStamp = (kPackedDate << 16) | kPackedTime;

TEST_F(SpareOperationsTest, FileTimeRoundTripsThroughThePackedStamp) {
  WriteFileBytes("a.tst", Bytes{1, 2, 3});
  FileHandle h = kNoHandle;
  OpenHandle(h, "a.tst", kOpenReadWrite);
  ASSERT_NE(h, kNoHandle);
  // The round trip is exact only because the second is even: 8 is stored as 4 and doubled again,
  // while 9 would come back as 8.
  SetFileTime(h, kStamp);
  EXPECT_EQ(IoStatus(), 0);
  std::uint32_t stamp = 0;
  GetFileTime(h, stamp);
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(stamp, kStamp);
  CloseHandle(h);
  EXPECT_EQ(ReadFileBytes("a.tst"), (Bytes{1, 2, 3}));
}

TEST_F(SpareOperationsTest, FileTimeOnABadHandleFailsWithInvalidHandle) {
  // A start value the call would not produce by itself, so the check below shows that a failed
  // read leaves the caller's variable alone.
  std::uint32_t stamp = 77;
  GetFileTime(kNoHandle, stamp);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
  EXPECT_EQ(stamp, 77u);
  SetFileTime(kNoHandle, kStamp);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
}

TEST_F(SpareOperationsTest, RenameAndDeleteReportMissingFiles) {
  WriteFileBytes("old.tst", Bytes{9});
  RenameFile("old.tst", "new.tst");
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_FALSE(std::filesystem::exists("old.tst"));
  EXPECT_EQ(ReadFileBytes("new.tst"), (Bytes{9}));

  // The first rename took old.tst away, so the same old name now stands for a missing file.
  RenameFile("old.tst", "other.tst");
  EXPECT_EQ(IoStatus(), kDosFileNotFound);

  DeleteFile("new.tst");
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_FALSE(std::filesystem::exists("new.tst"));
  DeleteFile("new.tst");
  EXPECT_EQ(IoStatus(), kDosFileNotFound);
}

TEST_F(SpareOperationsTest, NamesPassThroughTheDosPathRule) {
  // The nine-character part loses its ninth character on the way in.
  WriteFileBytes("abcdefgh.tst", Bytes{5});
  RenameFile("abcdefghi.tst", "renamed.tst");
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(ReadFileBytes("renamed.tst"), (Bytes{5}));
  // The ten characters are cut to eight, which does not match the seven of renamed.tst, so that
  // file is not the one looked for.
  DeleteFile("renamedXYZ.tst");  // "renamedX" is no file
  EXPECT_EQ(IoStatus(), kDosFileNotFound);
}

TEST_F(SpareOperationsTest, CreateHandleTruncatesAnExistingFile) {
  WriteFileBytes("a.tst", Bytes{1, 2, 3, 4});
  FileHandle h = kNoHandle;
  CreateHandle(h, "a.tst");
  ASSERT_NE(h, kNoHandle);
  EXPECT_EQ(IoStatus(), 0);
  CloseHandle(h);
  EXPECT_TRUE(ReadFileBytes("a.tst").empty());
}

TEST_F(SpareOperationsTest, ForceDupMakesTheSecondHandleReachTheFirstOnesFile) {
  FileHandle first = kNoHandle;
  FileHandle second = kNoHandle;
  CreateNewHandle(first, "first.tst");
  CreateNewHandle(second, "second.tst");
  ASSERT_NE(first, kNoHandle);
  ASSERT_NE(second, kNoHandle);
  // From here the second handle stands for the open file of the first, and second.tst can no
  // longer be reached through it. The two bytes written through it must therefore land in
  // first.tst.
  ForceDupHandle(first, second);
  EXPECT_EQ(IoStatus(), 0);
  const std::array<std::byte, 2> bytes{std::byte{7}, std::byte{8}};
  std::uint16_t done = 0;
  WriteBytes(second, bytes, done);
  EXPECT_EQ(done, 2);
  // The two handles share one open file but are still two handles, so each needs its own close.
  CloseHandle(second);
  CloseHandle(first);
  EXPECT_EQ(ReadFileBytes("first.tst"), (Bytes{7, 8}));
  EXPECT_TRUE(ReadFileBytes("second.tst").empty());

  ForceDupHandle(kNoHandle, 50);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
}

TEST_F(SpareOperationsTest, DupOfABadHandleGivesNoHandle) {
  // Starts as a plausible handle number, to show that a failed duplicate writes kNoHandle instead
  // of leaving the variable as it was, unlike GetFileTime with its stamp.
  FileHandle copy = 5;
  DupHandle(kNoHandle, copy);
  EXPECT_EQ(copy, kNoHandle);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
}

// This and the next three functions fail as system calls do, with -1 and errno set. EIO comes out
// as kDosGeneralFailure, a status no other test here expects, so seeing it shows that the replaced
// call was really made.
int FcntlFails(int, int, int) {
  errno = EIO;
  return -1;
}
int Dup3Fails(int, int, int) {
  errno = EIO;
  return -1;
}
int FstatFails(int, void*) {
  errno = EIO;
  return -1;
}
int FutimensFails(int, const void*) {
  errno = EIO;
  return -1;
}

// Each operation on an open handle meets the refusal of the call it makes,
// as a test that replaces the system calls puts it.
TEST_F(SpareOperationsTest, DuplicatesAndFileTimesGoThroughTheSystemCalls) {
  // Both members are plain function pointers, so the lambdas below must not capture; the handles
  // reach them as arguments.
  struct Case {
    const char* name;
    void (*refuse)(SystemCalls&);
    void (*run)(FileHandle open, FileHandle other);
  };
  // Forcing a handle onto itself is refused through fcntl, not dup3: dup3 fails with EINVAL when
  // both descriptors are equal, so that case needs another call.
  const Case cases[] = {
      {"dup", [](SystemCalls& c) { c.fcntl = FcntlFails; },
       [](FileHandle open, FileHandle) {
         FileHandle copy = 5;
         DupHandle(open, copy);
         EXPECT_EQ(copy, kNoHandle);
       }},
      {"force dup", [](SystemCalls& c) { c.dup3 = Dup3Fails; },
       [](FileHandle open, FileHandle other) { ForceDupHandle(open, other); }},
      {"force dup onto itself", [](SystemCalls& c) { c.fcntl = FcntlFails; },
       [](FileHandle open, FileHandle) { ForceDupHandle(open, open); }},
      {"get file time", [](SystemCalls& c) { c.fstat = FstatFails; },
       [](FileHandle open, FileHandle) {
         std::uint32_t stamp = 77;
         GetFileTime(open, stamp);
         EXPECT_EQ(stamp, 77u);
       }},
      {"set file time", [](SystemCalls& c) { c.futimens = FutimensFails; },
       [](FileHandle open, FileHandle) { SetFileTime(open, kStamp); }},
  };
  FileHandle open = kNoHandle;
  FileHandle other = kNoHandle;
  CreateNewHandle(open, "open.tst");
  CreateNewHandle(other, "other.tst");
  ASSERT_NE(open, kNoHandle);
  ASSERT_NE(other, kNoHandle);
  for (const Case& c : cases) {
    // A fresh table for each case, so that one case's refusal does not carry over into the next.
    // The two open handles are shared by the cases and must stay open until the loop ends.
    SystemCalls calls = PosixSystemCalls();
    c.refuse(calls);
    const SystemCallsGuard guard(calls);
    c.run(open, other);
    EXPECT_EQ(IoStatus(), kDosGeneralFailure) << c.name;
  }
  CloseHandle(other);
  CloseHandle(open);
}

TEST_F(SpareOperationsTest, TempFilesGetDistinctNamesInTheGivenDirectory) {
  std::filesystem::create_directory("sub");
  std::array<char, kTempPathSize> one{};
  std::array<char, kTempPathSize> two{};
  // The buffer carries the directory in and the full path out. copy() adds no terminator; the
  // zeros from the {} above end the string.
  std::string("sub/").copy(one.data(), 4);
  std::string("sub/").copy(two.data(), 4);
  FileHandle a = kNoHandle;
  FileHandle b = kNoHandle;
  CreateTempHandle(a, one);
  CreateTempHandle(b, two);
  ASSERT_NE(a, kNoHandle);
  ASSERT_NE(b, kNoHandle);
  const std::string first(one.data());
  const std::string second(two.data());
  EXPECT_NE(first, second);
  // rfind with start position 0 can match only at the very beginning, so this tests for the
  // prefix.
  EXPECT_EQ(first.rfind("sub/", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(first));
  CloseHandle(a);
  CloseHandle(b);

  std::array<char, kTempPathSize> missing{};
  std::string("nodir/").copy(missing.data(), 6);
  // Not kNoHandle to begin with, so the check below sees the failed call write it.
  FileHandle c = 3;
  CreateTempHandle(c, missing);
  EXPECT_EQ(c, kNoHandle);
  EXPECT_EQ(IoStatus(), kDosFileNotFound);
}

// A packed file time from its fields as they are, valid or not; each field
// must fit its bits.
constexpr std::uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  // No field is masked, so a value too large spills into its neighbour: month 4 with day 32 gives
  // 128 | 32 = 160, which reads as month 5, day 0. Second 60 is stored as 30 and still fits its
  // five bits, which is how the tests build seconds that do not exist.
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

// The lowest valid stamp is 0x00210000 and not 0, since month and day count from 1.
constexpr std::uint32_t kFirstFileTime = Packed(1980, 1, 1, 0, 0, 0);
// The year field is full at 127, and 58 is the last even second, so this is 0xFF9FBF7D.
constexpr std::uint32_t kLastFileTime = Packed(2107, 12, 31, 23, 59, 58);

std::string ShowPacked(std::uint32_t stamp) {
  // Fields that name no real date are printed as they are; even the largest, 2107-15-31 31:63:62,
  // take 19 characters and the terminator.
  char text[48];
  const std::uint32_t date = stamp >> 16;
  const std::uint32_t time = stamp & 0xFFFF;
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (date >> 9) + 1980,
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

using std::chrono::sys_days;
using std::chrono::sys_seconds;
using namespace std::chrono_literals;

// The result is in UTC; the time zone a test sets has no part in it.
sys_seconds At(std::chrono::year_month_day date, std::chrono::seconds time_of_day = 0s) {
  return sys_days{date} + time_of_day;
}

sys_seconds ModificationTime(const std::string& name) {
  // floor and not a cast: before 1970 the count is negative, and a cast would round a fraction up
  // towards zero, half a second before the epoch giving 0 instead of -1.
  return std::chrono::floor<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(std::filesystem::last_write_time(name)));
}

void SetModificationTime(const std::string& name, sys_seconds time) {
  std::filesystem::last_write_time(name, std::chrono::file_clock::from_sys(time));
}

class FileTimeTest : public SpareOperationsTest {
 protected:
  void SetUp() override {
    SpareOperationsTest::SetUp();
    WriteFileBytes("a.tst", Bytes{1, 2, 3});
    // Opened for reading only, yet the tests set times through it: futimens with explicit times
    // asks for ownership of the file, not for write access.
    OpenHandle(handle_, "a.tst", kOpenRead);
    ASSERT_NE(handle_, kNoHandle);
  }
  void TearDown() override {
    CloseHandle(handle_);
    SpareOperationsTest::TearDown();
  }

  // Sets the status anew, so a test must check the status of its own SetFileTime before it calls
  // this.
  std::uint32_t Get() {
    std::uint32_t stamp = 0;
    GetFileTime(handle_, stamp);
    EXPECT_EQ(IoStatus(), 0);
    return stamp;
  }

  FileHandle handle_ = kNoHandle;
  // As a member it is in place before SetUp and until after TearDown. In UTC the fields of a stamp
  // and the file's time agree, so the expected values need no conversion.
  TimeZoneGuard zone_{"UTC0"};
};

TEST_F(FileTimeTest, EveryTimeThePackedFormHoldsComesBackAsSet) {
  // The cases in 2100 and 2107 lie past January 2038, where a signed 32-bit count of seconds ends.
  const struct {
    std::uint32_t stamp;
    sys_seconds file_time;
  } cases[] = {
      {kFirstFileTime, At(1980y / 1 / 1)},
      {kLastFileTime, At(2107y / 12 / 31, 23h + 59min + 58s)},
      {Packed(1995, 3, 7, 14, 5, 8), At(1995y / 3 / 7, 14h + 5min + 8s)},
      {Packed(1996, 2, 29, 12, 0, 0), At(1996y / 2 / 29, 12h)},  // a leap day
      {Packed(2000, 2, 29, 0, 0, 0), At(2000y / 2 / 29)},        // divisible by 400
      {Packed(2100, 2, 28, 23, 59, 58), At(2100y / 2 / 28, 23h + 59min + 58s)},
      {Packed(2027, 12, 31, 23, 59, 58), At(2027y / 12 / 31, 23h + 59min + 58s)},
      {Packed(2028, 1, 1, 0, 0, 0), At(2028y / 1 / 1)},
  };
  for (const auto& c : cases) {
    SetFileTime(handle_, c.stamp);
    EXPECT_EQ(IoStatus(), 0) << ShowPacked(c.stamp);
    EXPECT_EQ(Get(), c.stamp) << ShowPacked(c.stamp);
    // Reads the time past the layer as well: the same mistake in setting and getting would cancel
    // out in the check above.
    EXPECT_EQ(ModificationTime("a.tst"), c.file_time) << ShowPacked(c.stamp);
  }
  EXPECT_EQ(ReadFileBytes("a.tst"), (Bytes{1, 2, 3}));
}

TEST_F(FileTimeTest, APackedValueThatNamesNoTimeIsRefusedAndTheFileKeepsItsTime) {
  const std::uint32_t kept = Packed(1995, 3, 7, 14, 5, 8);
  // These values fit the bits of their fields, so only a check of their meaning can refuse them.
  // All zero is a valid year 1980 and midnight, but has month 0 and day 0.
  const struct {
    const char* what;
    std::uint32_t stamp;
  } cases[] = {
      {"second field 30", Packed(1995, 3, 7, 14, 5, 60)},
      {"second field 31", Packed(1995, 3, 7, 14, 5, 62)},
      {"minute 60", Packed(1995, 3, 7, 14, 60, 0)},
      {"minute 63", Packed(1995, 3, 7, 14, 63, 0)},
      {"hour 24", Packed(1995, 3, 7, 24, 0, 0)},
      {"hour 31", Packed(1995, 3, 7, 31, 0, 0)},
      {"month 0", Packed(1995, 0, 7, 14, 5, 8)},
      {"month 13", Packed(1995, 13, 7, 14, 5, 8)},
      {"month 15", Packed(1995, 15, 7, 14, 5, 8)},
      {"day 0", Packed(1995, 3, 0, 14, 5, 8)},
      {"31 April", Packed(1995, 4, 31, 0, 0, 0)},
      {"30 February", Packed(1996, 2, 30, 0, 0, 0)},
      {"29 February 1981", Packed(1981, 2, 29, 0, 0, 0)},
      {"29 February 2100", Packed(2100, 2, 29, 0, 0, 0)},  // no leap year
      {"all zero", 0},
  };
  SetFileTime(handle_, kept);
  // The loop proves nothing unless this time is really on the file.
  ASSERT_EQ(IoStatus(), 0);
  for (const auto& c : cases) {
    SetFileTime(handle_, c.stamp);
    EXPECT_EQ(IoStatus(), kDosInvalidParameter) << c.what;
    EXPECT_EQ(Get(), kept) << c.what;
  }
  // The handle is looked at first.
  SetFileTime(kNoHandle, Packed(1995, 13, 7, 14, 5, 8));
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
}

TEST_F(FileTimeTest, ALocalTimeThatSummerTimeSkipsIsRefused) {
  // Central Europe: on 26 March 1995 the clock went from 02:00 to 03:00; on
  // 29 October from 03:00 back to 02:00.
  TimeZoneGuard::Set("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::uint32_t kept = Packed(1995, 3, 7, 14, 5, 8);
  // The skipped hour runs from 02:00:00 up to 02:59:58 in stamps, and the cases sit on both sides
  // of each of its edges.
  const struct {
    std::uint32_t stamp;
    std::uint16_t status;
  } cases[] = {
      {Packed(1995, 3, 26, 1, 59, 58), 0},
      {Packed(1995, 3, 26, 2, 0, 0), kDosInvalidParameter},
      {Packed(1995, 3, 26, 2, 59, 58), kDosInvalidParameter},
      {Packed(1995, 3, 26, 3, 0, 0), 0},
      {Packed(1995, 10, 29, 2, 30, 0), 0},  // twice that night: either reads back the same
  };
  for (const auto& c : cases) {
    // Put back before each case, so that a refused stamp has to read as this time and not as the
    // one of the case before. The status checked below is that of the second call.
    SetFileTime(handle_, kept);
    SetFileTime(handle_, c.stamp);
    EXPECT_EQ(IoStatus(), c.status) << ShowPacked(c.stamp);
    EXPECT_EQ(Get(), c.status == 0 ? c.stamp : kept) << ShowPacked(c.stamp);
  }
}

TEST_F(FileTimeTest, TimesOutsideThePackedYearsReadAsTheirNearestEnd) {
  // POSIX zone strings count hours west of UTC, so XYZ-1 lies an hour east.
  const struct {
    const char* tz;
    sys_seconds file_time;
    std::uint32_t stamp;
  } cases[] = {
      {"UTC0", At(1969y / 12 / 31), kFirstFileTime},
      {"UTC0", At(1970y / 1 / 1), kFirstFileTime},
      {"UTC0", At(1979y / 12 / 31, 23h + 59min + 59s), kFirstFileTime},
      {"UTC0", At(1980y / 1 / 1), kFirstFileTime},
      {"UTC0", At(1980y / 1 / 1, 1s), kFirstFileTime},  // seconds are halved
      {"UTC0", At(1980y / 1 / 1, 2s), Packed(1980, 1, 1, 0, 0, 2)},
      // The local year counts: 23:30 UTC is already 1980 an hour east.
      {"XYZ-1", At(1979y / 12 / 31, 23h + 30min), Packed(1980, 1, 1, 0, 30, 0)},
      {"UTC0", At(2107y / 12 / 31, 23h + 59min + 59s), kLastFileTime},
      {"UTC0", At(2108y / 1 / 1), kLastFileTime},
      {"UTC0", At(2200y / 1 / 1), kLastFileTime},
  };
  for (const auto& c : cases) {
    TimeZoneGuard::Set(c.tz);
    // Set past the layer, since most of these times have no packed form that SetFileTime could
    // take.
    SetModificationTime("a.tst", c.file_time);
    // The far future comes last: a file system may not hold it.
    if (ModificationTime("a.tst") != c.file_time) GTEST_SKIP() << "the file system cuts the time";
    // Compared as text so that a failure shows dates; each field is printed, so different stamps
    // give different texts.
    EXPECT_EQ(ShowPacked(Get()), ShowPacked(c.stamp)) << c.file_time.time_since_epoch().count();
  }
}

// Replacements for the rename fallback; plain functions, as the seam takes
// no closures.
int g_link_calls = 0;
// EINVAL is what Linux answers where a file system does not support the rename flag, and it sends
// the layer on to link and unlink. Another error, such as EXDEV, ends the rename.
int g_rename_errno = EINVAL;
// The one path whose unlink fails; null lets each unlink through.
const char* g_refused_unlink = nullptr;
int g_link_errno = 0;

int RenameRefused(const char*, const char*, unsigned) {
  errno = g_rename_errno;
  return -1;
}
int CountedLink(const char* old_path, const char* new_path) {
  // Counted before the refusal, so a count of 0 means that no link was even tried.
  ++g_link_calls;
  if (g_link_errno != 0) {
    errno = g_link_errno;
    return -1;
  }
  // Taken from PosixSystemCalls() and not from the installed table, where link is this very
  // function and would call itself without end.
  return PosixSystemCalls().link(old_path, new_path);
}
int UnlinkRefusedFor(const char* path) {
  // The null check has to come first, as strcmp may not be given null. Other paths go through, so
  // the layer can still remove a new name it has just made.
  if (g_refused_unlink != nullptr && std::strcmp(path, g_refused_unlink) == 0) {
    errno = EACCES;
    return -1;
  }
  return PosixSystemCalls().unlink(path);
}

class RenameTest : public SpareOperationsTest {
 protected:
  void SetUp() override {
    SpareOperationsTest::SetUp();
    // The globals outlive a test, so each test starts by undoing what the one before it set.
    g_link_calls = 0;
    g_rename_errno = EINVAL;
    g_refused_unlink = nullptr;
    g_link_errno = 0;
  }

  // Where the system has no rename that refuses an existing name.
  static SystemCalls WithoutNoReplace() {
    SystemCalls calls = PosixSystemCalls();
    calls.rename = RenameRefused;
    calls.link = CountedLink;
    calls.unlink = UnlinkRefusedFor;
    return calls;
  }

  static void WriteFiles() {
    // free.tst is only removed and not written again: an earlier case may have left its result
    // there, and it must be missing when the next one starts.
    for (const char* name : {"free.tst", "exists.tst", "target.tst", "abcdefgh.tst"}) {
      std::filesystem::remove(name);
    }
    WriteFileBytes("exists.tst", Bytes{1, 2, 3});
    WriteFileBytes("target.tst", Bytes{4, 5, 6, 7, 8, 9});
    WriteFileBytes("abcdefgh.tst", Bytes{7});
  }

  // What each of the names holds, or nothing for a name that is not there.
  static std::vector<std::optional<Bytes>> Files() {
    std::vector<std::optional<Bytes>> files;
    // The order is that of the expected lists in the cases, not that of WriteFiles; change both
    // together.
    for (const char* name : {"exists.tst", "target.tst", "abcdefgh.tst", "free.tst"}) {
      files.push_back(std::filesystem::exists(name) ? std::optional(ReadFileBytes(name))
                                                    : std::nullopt);
    }
    return files;
  }
};

TEST_F(RenameTest, AnExistingNewNameIsRefusedAndKeepsItsFile) {
  const Bytes exists{1, 2, 3};
  const Bytes target{4, 5, 6, 7, 8, 9};
  const Bytes cut{7};
  const std::vector<std::optional<Bytes>> untouched{exists, target, cut, std::nullopt};
  // A missing old name wins over an existing new one: missing.tst to target.tst is not found, not
  // denied. A file renamed to its own name is denied, because the name exists.
  const struct {
    const char* old_name;
    const char* new_name;
    std::uint16_t status;
    std::vector<std::optional<Bytes>> files;  // exists, target, abcdefgh, free
  } cases[] = {
      {"exists.tst", "free.tst", 0, {std::nullopt, target, cut, exists}},
      {"exists.tst", "target.tst", kDosAccessDenied, untouched},
      {"exists.tst", "exists.tst", kDosAccessDenied, untouched},
      {"exists.tst", "abcdefghi.tst", kDosAccessDenied, untouched},  // cut to abcdefgh.tst
      {"missing.tst", "free.tst", kDosFileNotFound, untouched},
      {"missing.tst", "target.tst", kDosFileNotFound, untouched},
  };
  for (const bool fallback : {false, true}) {
    // Optional so that the guard exists only in the second round, yet lasts for all its cases.
    // Both rounds must give the same statuses and files.
    std::optional<SystemCallsGuard> guard;
    if (fallback) guard.emplace(WithoutNoReplace());
    for (const auto& c : cases) {
      WriteFiles();
      RenameFile(c.old_name, c.new_name);
      const char* how = fallback ? " by link and unlink" : " by rename";
      EXPECT_EQ(IoStatus(), c.status) << c.old_name << " to " << c.new_name << how;
      EXPECT_EQ(Files(), c.files) << c.old_name << " to " << c.new_name << how;
    }
  }
  // Shows that the second round did go by link; without this it could pass by an ordinary rename.
  EXPECT_GT(g_link_calls, 0);
}

TEST_F(RenameTest, WithoutTheFlagTheOldNameGoesOnlyOnceTheNewOneIsThere) {
  const SystemCallsGuard guard(WithoutNoReplace());
  WriteFiles();
  // The link to free.tst succeeds, then the unlink of exists.tst is refused. The layer must take
  // free.tst away again, or the file would be left with two names.
  g_refused_unlink = "exists.tst";
  RenameFile("exists.tst", "free.tst");
  EXPECT_EQ(IoStatus(), kDosAccessDenied);
  EXPECT_EQ(ReadFileBytes("exists.tst"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists("free.tst"));

  // No hard links on this file system either: refused, not done by halves.
  g_refused_unlink = nullptr;
  // With the unlink allowed again, the refused link is the only cause of failure. The old name
  // must not be removed, since no new one was made.
  g_link_errno = EPERM;
  RenameFile("exists.tst", "free.tst");
  EXPECT_EQ(IoStatus(), kDosAccessDenied);
  EXPECT_EQ(ReadFileBytes("exists.tst"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists("free.tst"));
}

TEST_F(RenameTest, OtherRefusalsOfTheRenameAreFinal) {
  const SystemCallsGuard guard(WithoutNoReplace());
  WriteFiles();
  g_rename_errno = EXDEV;
  RenameFile("exists.tst", "free.tst");
  EXPECT_EQ(IoStatus(), kDosNotSameDevice);
  // No link was tried: the fallback would only hide the real reason, which has its own status.
  EXPECT_EQ(g_link_calls, 0);
  EXPECT_EQ(ReadFileBytes("exists.tst"), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace cardfile
