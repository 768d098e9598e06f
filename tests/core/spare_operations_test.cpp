// The layer's operations that no card uses: they keep the status protocol
// (0 on success, a DOS code and the failure value otherwise) like the rest.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "cardfile/FileAccess.h"
#include "core/FileAccessInternal.h"
#include "tests/core/CoreTestSupport.h"

namespace cardfile {
namespace {

using testsupport::Bytes;
using testsupport::InWorkDir;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

class SpareOperationsTest : public InWorkDir {};

// 14:05:08 on 7 March 1995, packed as DOS packs file times: time in the low
// word (seconds halved), date from 1980 in the high word.
constexpr std::uint32_t kPackedTime = (14u << 11) | (5u << 5) | (8u / 2);
// The two halves come to 0x70A4 for the time and 0x1E67 for the date: 15 years, month 3, day 7
// packed as 7680 + 96 + 7 = 7783.
constexpr std::uint32_t kPackedDate = ((1995u - 1980u) << 9) | (3u << 5) | 7u;
constexpr std::uint32_t kStamp = (kPackedDate << 16) | kPackedTime;

TEST_F(SpareOperationsTest, FileTimeRoundTripsThroughThePackedStamp) {
  WriteFileBytes("a.tst", Bytes{1, 2, 3});
  FileHandle h = kNoHandle;
  OpenHandle(h, "a.tst", kOpenReadWrite);
  ASSERT_NE(h, kNoHandle);
  // The eight seconds are even, so halving them to 4 in the stamp loses nothing and the value read
  // back can be compared exactly.
  SetFileTime(h, kStamp);
  EXPECT_EQ(IoStatus(), 0);
  std::uint32_t stamp = 0;
  GetFileTime(h, stamp);
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(stamp, kStamp);
  CloseHandle(h);
  // The content is read again after the close, to show that stamping the file left its three bytes
  // alone.
  EXPECT_EQ(ReadFileBytes("a.tst"), (Bytes{1, 2, 3}));
}

TEST_F(SpareOperationsTest, FileTimeOnABadHandleFailsWithInvalidHandle) {
  // 77 is a marker: a failed GetFileTime must leave the caller's variable as it was, not clear it.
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

  // The first rename took old.tst away, so the same source now fails; other.tst plays no part in
  // the error.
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
  // The source is cut to "abcdefgh.tst", the file written above. The target's seven characters fit
  // the rule and stay whole.
  RenameFile("abcdefghi.tst", "renamed.tst");
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(ReadFileBytes("renamed.tst"), (Bytes{5}));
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
  // From here second stands for first.tst. What it was opened on, second.tst, gets none of the
  // bytes written below and must end up empty.
  ForceDupHandle(first, second);
  EXPECT_EQ(IoStatus(), 0);
  const std::array<std::byte, 2> bytes{std::byte{7}, std::byte{8}};
  std::uint16_t done = 0;
  WriteBytes(second, bytes, done);
  EXPECT_EQ(done, 2);
  // Sharing a file does not make the handles one: each still needs its own close, and the files
  // are read only after both.
  CloseHandle(second);
  CloseHandle(first);
  EXPECT_EQ(ReadFileBytes("first.tst"), (Bytes{7, 8}));
  EXPECT_TRUE(ReadFileBytes("second.tst").empty());

  // The source handle is what is wrong here; 50 is merely a target number that the call must not
  // get as far as using.
  ForceDupHandle(kNoHandle, 50);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
}

TEST_F(SpareOperationsTest, DupOfABadHandleGivesNoHandle) {
  // Starting from 5 proves that DupHandle itself stores kNoHandle on failure, unlike GetFileTime,
  // which leaves its output alone.
  FileHandle copy = 5;
  DupHandle(kNoHandle, copy);
  EXPECT_EQ(copy, kNoHandle);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
}

TEST_F(SpareOperationsTest, TempFilesGetDistinctNamesInTheGivenDirectory) {
  std::filesystem::create_directory("sub");
  std::array<char, kTempPathSize> one{};
  std::array<char, kTempPathSize> two{};
  // string::copy writes no terminator; the zero-filled array supplies it after the four
  // characters. CreateTempHandle takes the directory from this buffer and leaves the full name in
  // it.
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
  // rfind with position 0 can match only at the start, so this checks that the directory prefix
  // survived.
  EXPECT_EQ(first.rfind("sub/", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(first));
  CloseHandle(a);
  CloseHandle(b);

  std::array<char, kTempPathSize> missing{};
  std::string("nodir/").copy(missing.data(), 6);
  // A value other than kNoHandle, so that the check below sees the failed call overwrite it.
  FileHandle c = 3;
  CreateTempHandle(c, missing);
  EXPECT_EQ(c, kNoHandle);
  EXPECT_EQ(IoStatus(), kDosFileNotFound);
}

TEST_F(SpareOperationsTest, LinkFileRefusesAnExistingName) {
  WriteFileBytes("taken.tst", Bytes{1});
  WriteFileBytes("source", Bytes{2});
  // The refusal must come before any change: taken.tst keeps its own byte 1 and does not become
  // the source's 2.
  LinkFile("source", "taken.tst");
  EXPECT_EQ(IoStatus(), kDosFileExists);
  EXPECT_EQ(ReadFileBytes("taken.tst"), (Bytes{1}));
  LinkFile("source", "free.tst");
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(ReadFileBytes("free.tst"), (Bytes{2}));
}

}  // namespace
}  // namespace cardfile
