/*
 * Exercises the DOS-style file layer over POSIX descriptors, both through its own calls and by
 * looking at the files and descriptors underneath. A call leaves its outcome in IoStatus(), where
 * 0 is success, and the next call replaces it, so the tests read it before they call the layer
 * again. Lock tests use a second open of the file, or a second process, to see what is held.
 * Transfer tests swap entries of the system call table to force short counts and errors or to
 * count calls.
 */
#include "cardfile/FileAccess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/descriptors/DescriptorIo.h"
#include "core/handles/FileAccessInternal.h"
#include "frame/SystemCalls.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/ChildRun.h"

namespace cardfile {
namespace {

using testsupport::Bytes;
using testsupport::InWorkDir;
using testsupport::ReadFileBytes;
using testsupport::SpawnChild;
using testsupport::SystemCallsGuard;
using testsupport::WaitForChild;
using testsupport::WriteFileBytes;

class FileAccessTest : public InWorkDir {};

// Returns the text up to the first NUL, or a marker when there is none, so a path left
// unterminated fails the comparison and is not read past its end.
std::string DosPathOf(std::string_view name) {
  DosPath path{};
  path.fill('#');  // so a missing terminator shows
  MakeDosPath(name, path);
  const auto end = std::find(path.begin(), path.end(), '\0');
  return end == path.end() ? std::string("<no NUL>") : std::string(path.begin(), end);
}

TEST(MakeDosPathTest, CutsEveryPartAndTheWhole) {
  // Grows to exactly 80 characters in parts of three letters and a slash. No part is long enough
  // to be cut, so just the limit on the whole can shorten it.
  std::string separated;
  while (separated.size() < 80) separated += "abc/";
  // A name is cut to eight characters before the dot and eight after it: "file.extension12" keeps
  // "extensio". A dot in a directory part starts no extension, as "sub.dir/" shows. The name with
  // a NUL inside gives its length, 11, because a view made from the bare literal would stop at
  // "abc" before the layer saw it.
  const struct {
    std::string_view name;
    std::string expected;
  } cases[] = {
      {"flr-room.tst", "flr-room.tst"},
      {"abcdefghi.tst", "abcdefgh.tst"},
      {std::string_view("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr"),
       "abcdefgh"},
      {separated, separated.substr(0, kDosPathLength)},
      {std::string_view("abc\0def.tst", 11), "abc"},
      {"file.extension12", "file.extensio"},
      {"a:\\b/c.d", "a:\\b/c.d"},
      {"sub.dir/long-file-name.tst", "sub.dir/long-fil.tst"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DosPathOf(c.name), c.expected) << c.name;
}

// Several errno values may share a DOS code, as the four refusals that all become 5 do.
TEST(DosErrorTest, MapsErrnoToDosCodes) {
  const struct {
    int error;
    std::uint16_t code;
  } cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {EACCES, 5},  {EPERM, 5},
      {EISDIR, 5}, {EROFS, 5},   {EBADF, 6},  {EEXIST, 80},
  };
  for (const auto& c : cases) EXPECT_EQ(DosErrorFromErrno(c.error), c.code) << c.error;
  // Values without a code of their own, and even errno 0, must still give something other than 0,
  // because a status of 0 tells the caller that the call succeeded.
  for (const int other : {0, EIO, ENOSPC, EFBIG, EINVAL, EAGAIN, ENOMEM, EXDEV, 12345}) {
    EXPECT_NE(DosErrorFromErrno(other), 0) << other;
  }
}

TEST_F(FileAccessTest, MissingFileGivesNoHandleAndFileNotFound) {
  // Starts as a plausible descriptor number, so the check for kNoHandle proves that a failed open
  // overwrites it.
  FileHandle handle = 7;
  OpenHandle(handle, "missing.tst", kOpenReadWrite);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(IoStatus(), kDosFileNotFound);
}

TEST_F(FileAccessTest, RefusalsFromTheSystemCarryTheirCodes) {
  WriteFileBytes("plain.tst", {'x'});
  ASSERT_EQ(mkdir("subdir", 0777), 0);
  const struct {
    std::string_view name;
    std::uint16_t code;
  } cases[] = {
      {"plain.tst/inner", kDosPathNotFound},  // a file used as a directory
      {"subdir", kDosAccessDenied},           // a directory opened for writing
      {"nodir/file.tst", kDosFileNotFound},
  };
  // The codes follow errno: a plain file used as a directory is ENOTDIR and gives path not found,
  // while a directory that does not exist is ENOENT and gives file not found.
  for (const auto& c : cases) {
    FileHandle handle = 7;
    OpenHandle(handle, c.name, kOpenReadWrite);
    EXPECT_EQ(handle, kNoHandle) << c.name;
    EXPECT_EQ(IoStatus(), c.code) << c.name;
  }
}

// The eleven letters before the dot are cut to eight, so the open finds abcdefgh.tst.
TEST_F(FileAccessTest, NamesGoThroughMakeDosPath) {
  WriteFileBytes("abcdefgh.tst", {'x'});
  FileHandle handle = kNoHandle;
  OpenHandle(handle, "abcdefghijk.tst", kOpenRead);
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(IoStatus(), 0);
  CloseHandle(handle);
}

// The low three bits choose the access and must be 0 to 2; bits 4 to 6 choose the sharing mode and
// must be 0 to 4. So 0x42 is sharing 4 with access 2 and opens, while 0x52 is sharing 5 and is
// refused. Bits 3 and 7 change neither the status nor the access.
TEST_F(FileAccessTest, ModeByteAccessAndSharingFields) {
  WriteFileBytes("there.tst", {'x'});
  const struct {
    std::uint8_t mode;
    std::uint16_t status;
    int access;  // of the open file, when it opened
  } cases[] = {
      {0x00, 0, O_RDONLY},
      {0x01, 0, O_WRONLY},
      {0x02, 0, O_RDWR},
      {0x03, kDosInvalidAccess, 0},
      {0x04, kDosInvalidAccess, 0},
      {0x07, kDosInvalidAccess, 0},
      {0x12, 0, O_RDWR},  // deny all
      {0x20, 0, O_RDONLY},
      {0x31, 0, O_WRONLY},
      {0x42, 0, O_RDWR},  // deny none: the last sharing mode
      {0x52, kDosInvalidAccess, 0},
      {0x62, kDosInvalidAccess, 0},
      {0x72, kDosInvalidAccess, 0},
      {0x0A, 0, O_RDWR},  // the reserved bit
      {0x82, 0, O_RDWR},  // not inherited
  };
  for (const auto& c : cases) {
    FileHandle handle = 7;
    OpenHandle(handle, "there.tst", c.mode);
    EXPECT_EQ(IoStatus(), c.status) << int{c.mode};
    if (c.status != 0) {
      EXPECT_EQ(handle, kNoHandle) << int{c.mode};
      continue;
    }
    ASSERT_NE(handle, kNoHandle) << int{c.mode};
    // Asks the system for the access it really granted, which the status alone would not show.
    EXPECT_EQ(fcntl(handle, F_GETFL) & O_ACCMODE, c.access) << int{c.mode};
    CloseHandle(handle);
  }
}

// The sharing field is checked for range but not enforced: two opens that both ask to deny all
// others succeed side by side.
TEST_F(FileAccessTest, SharingModesDenyNothing) {
  WriteFileBytes("there.tst", {'x'});
  FileHandle first = kNoHandle;
  FileHandle second = kNoHandle;
  OpenHandle(first, "there.tst", 0x12);  // read-write, deny all
  OpenHandle(second, "there.tst", 0x12);
  EXPECT_NE(first, kNoHandle);
  EXPECT_NE(second, kNoHandle);
  EXPECT_EQ(IoStatus(), 0);
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(FileAccessTest, CreateNewRefusesAnExistingNameAndLeavesItAlone) {
  // The zero and the 0xFF make the comparison cover bytes that text handling might alter.
  const Bytes original{'k', 'e', 'e', 'p', 0, 0xFF};
  WriteFileBytes("exists.tst", original);
  FileHandle handle = 7;
  CreateNewHandle(handle, "exists.tst");
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(IoStatus(), kDosFileExists);
  EXPECT_EQ(ReadFileBytes("exists.tst"), original);
}

TEST_F(FileAccessTest, CreateNewMakesAnEmptyReadWriteFileWithTheUmasksMode) {
  // A mask of 027 takes group write and all access for others away from 0666, which leaves 0640. A
  // creation mode of 0777 would give 0750 and fail the check.
  const mode_t previous = umask(027);
  FileHandle handle = kNoHandle;
  CreateNewHandle(handle, "new.tst");
  // The mask belongs to the whole process, so it is put back before an assertion can leave the
  // test.
  umask(previous);
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(IoStatus(), 0);

  struct stat info {};
  ASSERT_EQ(stat("new.tst", &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  const std::array<std::byte, 3> out{std::byte{1}, std::byte{2}, std::byte{3}};
  std::uint16_t done = 0;
  WriteBytes(handle, out, done);
  EXPECT_EQ(done, 3);
  // SeekHandle takes the wanted position and returns the reached one in the same variable. Without
  // this seek the read would begin at 3, where the write stopped, and find nothing.
  FilePos start = 0;
  SeekHandle(handle, kFromStart, start);
  std::array<std::byte, 3> in{};
  ReadBytes(handle, in, done);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(in, out);
  CloseHandle(handle);
}

TEST_F(FileAccessTest, ReadAtTheEndIsNoFailure) {
  WriteFileBytes("abc.tst", {'a', 'b', 'c'});
  FileHandle handle = kNoHandle;
  OpenHandle(handle, "abc.tst", kOpenReadWrite);
  ASSERT_NE(handle, kNoHandle);

  std::array<std::byte, 4> buffer{};
  // A start value that no transfer here could produce, so a count of 0 must have been stored by
  // the call.
  std::uint16_t done = 99;
  FilePos pos = 3;
  SeekHandle(handle, kFromStart, pos);
  ReadBytes(handle, buffer, done);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(IoStatus(), 0);

  // From offset 1 just two of the four bytes asked for exist. A short read is reported by its
  // count, with the status still 0.
  pos = 1;
  SeekHandle(handle, kFromStart, pos);
  ReadBytes(handle, buffer, done);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(buffer[0], std::byte{'b'});
  EXPECT_EQ(buffer[1], std::byte{'c'});
  CloseHandle(handle);
}

// A descriptor number that is really not open in this process.
FileHandle ClosedHandle() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  // The number stays unused just until something else is opened, since the system hands out the
  // lowest free descriptor.
  return static_cast<FileHandle>(fd);
}

TEST_F(FileAccessTest, SeekOnABadHandleGivesMinusOneAndInvalidHandle) {
  for (const FileHandle handle : {kNoHandle, ClosedHandle()}) {
    // Confirms first that the system sees no open descriptor here, so the failure below comes from
    // the handle and not from the position.
    ASSERT_EQ(fcntl(handle, F_GETFD), -1);
    FilePos pos = 5;
    SeekHandle(handle, kFromStart, pos);
    EXPECT_EQ(pos, -1) << handle;
    EXPECT_EQ(IoStatus(), kDosInvalidHandle) << handle;
  }
}

// The count is set back to 99 between the calls; otherwise the 0 left by the read would hide a
// write that never stores its count.
TEST_F(FileAccessTest, TransfersOnABadHandleFailWithNothingDone) {
  std::array<std::byte, 4> buffer{};
  std::uint16_t done = 99;
  ReadBytes(kNoHandle, buffer, done);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
  done = 99;
  WriteBytes(kNoHandle, buffer, done);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
}

// Each way to get a handle is run in turn, and the flag is read from the descriptor itself. A
// descriptor without it would stay open in a program that this process starts with exec.
TEST_F(FileAccessTest, EveryDescriptorIsCloseOnExec) {
  WriteFileBytes("there.tst", {'x'});
  const struct {
    std::string_view what;
    std::function<FileHandle()> make;
  } cases[] = {
      {"OpenHandle read",
       [] {
         FileHandle h = kNoHandle;
         OpenHandle(h, "there.tst", kOpenRead);
         return h;
       }},
      {"OpenHandle read-write",
       [] {
         FileHandle h = kNoHandle;
         OpenHandle(h, "there.tst", kOpenReadWrite);
         return h;
       }},
      {"CreateNewHandle",
       [] {
         FileHandle h = kNoHandle;
         CreateNewHandle(h, "fresh.tst");
         return h;
       }},
      {"CreateHandle",
       [] {
         FileHandle h = kNoHandle;
         CreateHandle(h, "there.tst");
         return h;
       }},
      {"CreateTempHandle",
       [] {
         std::array<char, kTempPathSize> path{};
         FileHandle h = kNoHandle;
         CreateTempHandle(h, path);
         return h;
       }},
      {"DupHandle",
       [] {
         FileHandle h = kNoHandle;
         OpenHandle(h, "there.tst", kOpenRead);
         FileHandle copy = kNoHandle;
         // The flag belongs to the descriptor and not to the open file, and a plain dup clears it,
         // so the copy needs its own.
         DupHandle(h, copy);
         CloseHandle(h);
         return copy;
       }},
  };
  for (const auto& c : cases) {
    const FileHandle handle = c.make();
    ASSERT_NE(handle, kNoHandle) << c.what;
    const int flags = fcntl(handle, F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0) << c.what;
    CloseHandle(handle);
  }
}

// The child locks bytes 21 to 62, reports 'L' through the ready pipe and holds the lock until the
// release pipe closes. Meanwhile the parent tries bytes 30 to 33, which overlap, and 0 to 20,
// which end just before the lock.
TEST_F(FileAccessTest, LockHeldByAnotherProcessIsRefusedAtOnce) {
  WriteFileBytes("locked.tst", Bytes(63, 0));
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = SpawnChild(
      [&] {
        ::close(ready[0]);
        ::close(release[1]);
        alarm(10);  // never outlive a parent that fails to let go
        FileHandle handle = kNoHandle;
        OpenHandle(handle, "locked.tst", kOpenReadWrite);
        LockRegion(handle, 21, 42);
        const char status = handle != kNoHandle && IoStatus() == 0 ? 'L' : 'F';
        if (::write(ready[1], &status, 1) != 1) return 2;
        char go = 0;
        // The parent sends no byte. Closing its end makes this read return 0, which counts as the
        // signal to finish; a negative result alone is an error.
        if (::read(release[0], &go, 1) < 0) return 3;
        return 0;
      },
      -1, -1, -1);
  ASSERT_GE(child, 0);
  ::close(ready[1]);
  ::close(release[0]);
  char status = 0;
  // The parent has closed its copy of the writing end, so if the child dies early this read
  // returns 0 and does not block for good.
  const bool child_ready = ::read(ready[0], &status, 1) == 1 && status == 'L';

  FileHandle handle = kNoHandle;
  OpenHandle(handle, "locked.tst", kOpenReadWrite);
  LockRegion(handle, 30, 4);
  const std::uint16_t overlapping = IoStatus();
  LockRegion(handle, 0, 21);
  const std::uint16_t disjoint = IoStatus();

  ::close(release[1]);
  // The child is collected before the first assertion that could leave the test, so none is left
  // behind. Its exit also drops its lock, which the last step relies on.
  const int child_status = WaitForChild(child);
  ::close(ready[0]);

  ASSERT_TRUE(child_ready);
  EXPECT_EQ(overlapping, kDosLockViolation);
  EXPECT_EQ(disjoint, 0);
  EXPECT_EQ(child_status, 0);
  // Gone with the other process: the range is free now.
  LockRegion(handle, 21, 42);
  EXPECT_EQ(IoStatus(), 0);
  CloseHandle(handle);
}

// Both opens are in one process and still conflict. Traditional fcntl locks belong to the process
// and would let the second one through.
TEST_F(FileAccessTest, LockBelongsToTheOpenFileNotTheProcess) {
  WriteFileBytes("twice.tst", Bytes(42, 0));
  FileHandle first = kNoHandle;
  FileHandle second = kNoHandle;
  OpenHandle(first, "twice.tst", kOpenReadWrite);
  OpenHandle(second, "twice.tst", kOpenReadWrite);
  ASSERT_NE(first, kNoHandle);
  ASSERT_NE(second, kNoHandle);

  LockRegion(first, 21, 21);
  EXPECT_EQ(IoStatus(), 0);
  LockRegion(second, 21, 21);
  EXPECT_EQ(IoStatus(), kDosLockViolation);
  UnlockRegion(first, 21, 21);
  EXPECT_EQ(IoStatus(), 0);
  LockRegion(second, 21, 21);
  EXPECT_EQ(IoStatus(), 0);

  CloseHandle(first);
  CloseHandle(second);
}

// One handle holds bytes 21 to 62; another open of the file probes them.
class LockTableTest : public InWorkDir {
 protected:
  void SetUp() override {
    InWorkDir::SetUp();
    WriteFileBytes("locks.tst", Bytes(63, 0));
    OpenHandle(handle_, "locks.tst", kOpenReadWrite);
    OpenHandle(other_, "locks.tst", kOpenReadWrite);
    ASSERT_NE(handle_, kNoHandle);
    ASSERT_NE(other_, kNoHandle);
    // 42 bytes from 21 end at byte 62, the last of the 63-byte file.
    LockRegion(handle_, 21, 42);
    ASSERT_EQ(IoStatus(), 0);
  }
  void TearDown() override {
    CloseHandle(handle_);
    CloseHandle(other_);
    InWorkDir::TearDown();
  }

  // Whether the other open is refused the byte at start.
  bool Held(FilePos start) {
    // The probe really takes the lock when it can and gives it back at once, so it leaves nothing
    // in the way of the next one. It also replaces IoStatus(), which a test must therefore check
    // before it probes.
    LockRegion(other_, start, 1);
    if (IoStatus() == kDosLockViolation) return true;
    UnlockRegion(other_, start, 1);
    return false;
  }
  // Probes both ends and the two bytes at the middle, where the cases that unlock one half would
  // split the lock: the first half is 21 to 41, the second 42 to 62.
  bool HeldWhole() { return Held(21) && Held(41) && Held(42) && Held(62); }

  FileHandle handle_ = kNoHandle;
  FileHandle other_ = kNoHandle;
};

TEST_F(LockTableTest, EachCallAgainstAHeldLock) {
  enum class Call { kLock, kUnlock, kWaitShared, kWaitExclusive };
  // An unlock must name exactly the range that was locked: a half, a single byte inside and the
  // wider 0 to 62 are all refused and leave the lock whole. A handle is also refused a range that
  // overlaps its own lock, and the waiting calls answer that at once. Length 0 and a negative
  // start are invalid parameters wherever they fall. A range past the end of the file can be
  // locked.
  const struct {
    const char* what;
    Call call;
    FilePos start;
    std::uint32_t length;
    std::uint16_t status;
    bool held_whole;  // bytes 21 to 62 afterwards; false: all of them free
  } cases[] = {
      {"lock before it", Call::kLock, 0, 21, 0, true},
      {"lock past the end of the file", Call::kLock, 63, 100, 0, true},
      {"lock its last byte", Call::kLock, 62, 1, kDosLockViolation, true},
      {"lock its first byte and one before", Call::kLock, 20, 2, kDosLockViolation, true},
      {"lock it again", Call::kLock, 21, 42, kDosLockViolation, true},
      {"lock length 0", Call::kLock, 0, 0, kDosInvalidParameter, true},
      {"lock length 0 inside it", Call::kLock, 30, 0, kDosInvalidParameter, true},
      {"lock a negative start", Call::kLock, -1, 5, kDosInvalidParameter, true},
      {"unlock it", Call::kUnlock, 21, 42, 0, false},
      {"unlock its first half", Call::kUnlock, 21, 21, kDosLockViolation, true},
      {"unlock its second half", Call::kUnlock, 42, 21, kDosLockViolation, true},
      {"unlock one byte inside it", Call::kUnlock, 30, 1, kDosLockViolation, true},
      {"unlock more than it", Call::kUnlock, 0, 63, kDosLockViolation, true},
      {"unlock a range never locked", Call::kUnlock, 0, 21, kDosLockViolation, true},
      {"unlock length 0", Call::kUnlock, 21, 0, kDosInvalidParameter, true},
      {"unlock a negative start", Call::kUnlock, -21, 42, kDosInvalidParameter, true},
      {"wait for a shared lock before it", Call::kWaitShared, 0, 21, 0, true},
      {"wait for a shared lock over it", Call::kWaitShared, 21, 1, kDosLockViolation, true},
      {"wait for it again", Call::kWaitExclusive, 21, 42, kDosLockViolation, true},
      {"wait with length 0", Call::kWaitExclusive, 0, 0, kDosInvalidParameter, true},
  };
  for (const auto& c : cases) {
    // Each case starts from the one lock of SetUp and no other.
    CloseHandle(handle_);
    // Reopening drops whatever the previous case locked, such as the bytes from 63 on, which would
    // otherwise be refused to later cases.
    OpenHandle(handle_, "locks.tst", kOpenReadWrite);
    LockRegion(handle_, 21, 42);
    ASSERT_EQ(IoStatus(), 0) << c.what;
    switch (c.call) {
      case Call::kLock:
        LockRegion(handle_, c.start, c.length);
        break;
      case Call::kUnlock:
        UnlockRegion(handle_, c.start, c.length);
        break;
      case Call::kWaitShared:
        WaitLockRegion(handle_, c.start, c.length, LockKind::kShared);
        break;
      case Call::kWaitExclusive:
        WaitLockRegion(handle_, c.start, c.length, LockKind::kExclusive);
        break;
    }
    // Read before the probes below, which set the status themselves.
    EXPECT_EQ(IoStatus(), c.status) << c.what;
    if (c.held_whole) {
      EXPECT_TRUE(HeldWhole()) << c.what;
    } else {
      EXPECT_FALSE(Held(21) || Held(41) || Held(42) || Held(62)) << c.what;
    }
  }
}

// The second unlock fails because the first removed the lock from the record. The range can then
// be locked as two neighbours, 21 to 41 and 42 to 62, which stay separate: unlocking the first
// leaves the second held.
TEST_F(LockTableTest, AnUnlockEndsTheLockOnceAndTheRangeCanBeLockedAgain) {
  UnlockRegion(handle_, 21, 42);
  EXPECT_EQ(IoStatus(), 0);
  UnlockRegion(handle_, 21, 42);
  EXPECT_EQ(IoStatus(), kDosLockViolation);
  LockRegion(handle_, 21, 21);
  EXPECT_EQ(IoStatus(), 0);
  LockRegion(handle_, 42, 21);  // touches the other, shares no byte
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_TRUE(HeldWhole());
  UnlockRegion(handle_, 21, 21);
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_FALSE(Held(21));
  EXPECT_TRUE(Held(42));

  // The waiting kinds are recorded alike.
  WaitLockRegion(handle_, 0, 21, LockKind::kShared);
  EXPECT_EQ(IoStatus(), 0);
  UnlockRegion(handle_, 0, 21);
  EXPECT_EQ(IoStatus(), 0);
  UnlockRegion(handle_, 0, 21);
  EXPECT_EQ(IoStatus(), kDosLockViolation);
}

// The lock is recorded under the handle number that took it. A duplicate refers to the same open
// file, yet its number has no lock to give up.
TEST_F(LockTableTest, OnlyTheHandleThatLockedCanUnlock) {
  // Another open of the file, and a duplicate that shares the lock's open file.
  UnlockRegion(other_, 21, 42);
  EXPECT_EQ(IoStatus(), kDosLockViolation);
  FileHandle copy = kNoHandle;
  DupHandle(handle_, copy);
  ASSERT_NE(copy, kNoHandle);
  UnlockRegion(copy, 21, 42);
  EXPECT_EQ(IoStatus(), kDosLockViolation);
  // Closing the duplicate must not end the lock, because handle_ still keeps the open file alive.
  CloseHandle(copy);
  EXPECT_TRUE(HeldWhole());

  // A lock the other open is refused is not its to unlock either.
  LockRegion(other_, 30, 4);
  EXPECT_EQ(IoStatus(), kDosLockViolation);
  UnlockRegion(other_, 30, 4);
  EXPECT_EQ(IoStatus(), kDosLockViolation);
  EXPECT_TRUE(HeldWhole());
}

// The handle is checked before the range: length 0 and a start of -1, invalid parameters on an
// open handle, are reported here as an invalid handle. Number 1000 is taken to be unused in the
// test process.
TEST_F(LockTableTest, AHandleThatIsNotOpenIsInvalidFirst) {
  const FileHandle closed = 1000;
  LockRegion(closed, 21, 42);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
  UnlockRegion(closed, 21, 42);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
  LockRegion(closed, 21, 0);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
  UnlockRegion(kNoHandle, -1, 42);
  EXPECT_EQ(IoStatus(), kDosInvalidHandle);
}

TEST_F(LockTableTest, AClosedHandleLeavesNoLockToTheNextFileWithItsNumber) {
  // The number is kept to prove that the later opens get the same descriptor; with another one the
  // test would say nothing about leftover locks.
  const FileHandle number = handle_;
  CloseHandle(handle_);
  // A descriptor opened past the layer, as the cardfile tool opens its files.
  ASSERT_EQ(PosixSystemCalls().open("locks.tst", O_RDONLY, 0), number);
  // A shared lock, because the descriptor was opened for reading and an exclusive fcntl lock needs
  // write access.
  WaitLockRegion(number, 21, 42, LockKind::kShared);
  EXPECT_EQ(IoStatus(), 0);
  CloseHandle(number);

  OpenHandle(handle_, "locks.tst", kOpenReadWrite);
  ASSERT_EQ(handle_, number);  // the lowest free descriptor
  EXPECT_FALSE(Held(21));
  // The file was locked under this number twice before, but this open took no lock, so there is
  // nothing to unlock.
  UnlockRegion(handle_, 21, 42);
  EXPECT_EQ(IoStatus(), kDosLockViolation);

  // Also when the descriptor was closed past the layer.
  LockRegion(handle_, 21, 42);
  ASSERT_EQ(IoStatus(), 0);
  // The layer does not see this close and may still hold a record of the lock. The next open that
  // gets the number must start without it, or locking the same range again would be refused.
  ASSERT_EQ(PosixSystemCalls().close(handle_), 0);
  OpenHandle(handle_, "locks.tst", kOpenReadWrite);
  ASSERT_EQ(handle_, number);
  LockRegion(handle_, 21, 42);
  EXPECT_EQ(IoStatus(), 0);
  UnlockRegion(handle_, 21, 42);
  EXPECT_EQ(IoStatus(), 0);
}

TEST_F(LockTableTest, AForcedDuplicateForgetsTheLocksOfTheFileItReplaces) {
  WriteFileBytes("first.tst", Bytes(21, 0));
  FileHandle first = kNoHandle;
  OpenHandle(first, "first.tst", kOpenReadWrite);
  ASSERT_NE(first, kNoHandle);
  ForceDupHandle(first, handle_);  // closes locks.tst there, with its lock
  EXPECT_EQ(IoStatus(), 0);
  // other_ still has locks.tst open, so this asks about the old file. The unlock that follows goes
  // to handle_, which now refers to first.tst and has no lock recorded.
  EXPECT_FALSE(Held(21));
  UnlockRegion(handle_, 21, 42);
  EXPECT_EQ(IoStatus(), kDosLockViolation);
  CloseHandle(first);
}

// Replacement writes; a plain function each, as the seam takes no closures.
int g_write_calls = 0;
// The errno that the failing writes set. It stays 0 for the write that makes no progress, which
// reports no error at all.
int g_write_errno = 0;

// Passes on three bytes at the most, through PosixSystemCalls() and not the replaced table, which
// would lead back here.
long WriteAtMostThree(int fd, const void* buffer, std::size_t count) {
  ++g_write_calls;
  return PosixSystemCalls().write(fd, buffer, std::min<std::size_t>(count, 3));
}

// The first call fails with EINTR before a byte is written; later calls go through whole.
long WriteInterruptedFirst(int fd, const void* buffer, std::size_t count) {
  if (g_write_calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  return PosixSystemCalls().write(fd, buffer, count);
}

long WriteFailing(int, const void*, std::size_t) {
  ++g_write_calls;
  errno = g_write_errno;
  return -1;
}

// Depends on g_write_calls being 0 at the start: the first call writes five bytes and the later
// ones fail.
long WriteFiveThenFailing(int fd, const void* buffer, std::size_t count) {
  if (g_write_calls++ == 0)
    return PosixSystemCalls().write(fd, buffer, std::min<std::size_t>(count, 5));
  errno = g_write_errno;
  return -1;
}

// A count of 0 is neither an error nor progress, so a caller that simply retried until all was
// written would never stop.
long WriteNothing(int, const void*, std::size_t) {
  ++g_write_calls;
  return 0;
}

class WriteSeamTest : public InWorkDir {
 protected:
  void SetUp() override {
    InWorkDir::SetUp();
    g_write_calls = 0;
    g_write_errno = 0;
    CreateNewHandle(handle_, "out.tst");
    ASSERT_NE(handle_, kNoHandle);
    // Bytes 1 to 21 all differ, so a retry that resumes at the wrong place changes the file's
    // contents.
    for (std::size_t i = 0; i < record_.size(); ++i) record_[i] = static_cast<std::byte>(i + 1);
  }
  void TearDown() override {
    CloseHandle(handle_);
    InWorkDir::TearDown();
  }

  // Writes the record through calls whose write is replaced.
  std::uint16_t WriteThrough(long (*write)(int, const void*, std::size_t)) {
    SystemCalls calls = PosixSystemCalls();
    calls.write = write;
    // The replacement lasts while the guard is in scope, so it covers this one write and not the
    // closing or reading of the file afterwards.
    SystemCallsGuard guard(calls);
    std::uint16_t done = 99;
    WriteBytes(handle_, record_, done);
    return done;
  }

  Bytes Record() const {
    Bytes bytes;
    for (const std::byte b : record_) bytes.push_back(std::to_integer<std::uint8_t>(b));
    return bytes;
  }

  FileHandle handle_ = kNoHandle;
  std::array<std::byte, 21> record_{};
};

// Three bytes a call make 21 / 3 = 7 calls, and the caller sees one complete write.
TEST_F(WriteSeamTest, ShortCountsAreRetriedToTheEnd) {
  EXPECT_EQ(WriteThrough(WriteAtMostThree), 21);
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(g_write_calls, 7);
  EXPECT_EQ(ReadFileBytes("out.tst"), Record());
}

TEST_F(WriteSeamTest, InterruptedWriteIsRetried) {
  EXPECT_EQ(WriteThrough(WriteInterruptedFirst), 21);
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(g_write_calls, 2);
  EXPECT_EQ(ReadFileBytes("out.tst"), Record());
}

// A write that cannot be finished reports 0 bytes, even when five reached the file first, so the
// count never shows a partial record. Where the write returns 0 with errno 0 the status must still
// be nonzero.
TEST_F(WriteSeamTest, FullDiskIsAFailureWithNothingDone) {
  const struct {
    std::string_view what;
    int error;
    long (*write)(int, const void*, std::size_t);
  } cases[] = {
      {"ENOSPC", ENOSPC, WriteFailing}, {"EFBIG", EFBIG, WriteFailing},
      {"EIO", EIO, WriteFailing},       {"five bytes, then ENOSPC", ENOSPC, WriteFiveThenFailing},
      {"no progress", 0, WriteNothing},
  };
  for (const auto& c : cases) {
    // Cleared for each case, because WriteFiveThenFailing takes a count of 0 to mean its first
    // call.
    g_write_calls = 0;
    g_write_errno = c.error;
    EXPECT_EQ(WriteThrough(c.write), 0) << c.what;
    EXPECT_NE(IoStatus(), 0) << c.what;
  }
}

// A card file's handle: its transfers name their offset, so its seeks from
// the start or the current position are the layer's own and cost no call,
// and a walk may read a block ahead. What the callers see is as before.
struct CallTally {
  int seeks = 0;
  int preads = 0;
  int reads = 0;
};
CallTally g_tally;

// Counts the call and passes it on to the system, so the handle behaves as usual while the test
// sees what it cost.
long long TalliedSeek(int fd, long long offset, int whence) {
  ++g_tally.seeks;
  return PosixSystemCalls().seek(fd, offset, whence);
}
long TalliedPread(int fd, void* buffer, std::size_t count, long long offset) {
  ++g_tally.preads;
  return PosixSystemCalls().pread(fd, buffer, count, offset);
}
long TalliedRead(int fd, void* buffer, std::size_t count) {
  ++g_tally.reads;
  return PosixSystemCalls().read(fd, buffer, count);
}

class CardHandleTest : public InWorkDir {
 protected:
  void SetUp() override {
    InWorkDir::SetUp();
    Bytes bytes(200);
    // Each byte holds its own offset, 0 to 199, so the value read tells where the read took place.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    WriteFileBytes("cards.tst", bytes);
    OpenCardHandle(handle_, "cards.tst", kOpenReadWrite);
    ASSERT_NE(handle_, kNoHandle);
    g_tally = {};
    // The counting calls are put in place after the open, so the tallies start at 0 and cover just
    // what the test does.
    SystemCalls calls = PosixSystemCalls();
    calls.seek = TalliedSeek;
    calls.pread = TalliedPread;
    calls.read = TalliedRead;
    guard_.emplace(calls);
  }
  void TearDown() override {
    // The guard ends first, so the close runs on the ordinary system calls. The optional allows it
    // to start late in SetUp and to end here.
    guard_.reset();
    CloseHandle(handle_);
    InWorkDir::TearDown();
  }

  // pos is a local copy that SeekHandle overwrites, so the returned value is the position reached,
  // or -1 on failure.
  FilePos Seek(std::uint8_t origin, FilePos pos) {
    SeekHandle(handle_, origin, pos);
    return pos;
  }
  std::uint8_t ReadOne() {
    std::array<std::byte, 1> byte{};
    std::uint16_t done = 0;
    ReadBytes(handle_, byte, done);
    // 0xFF marks a failed or empty read. No byte of the file has that value, as they stop at 199.
    return done == 1 ? std::to_integer<std::uint8_t>(byte[0]) : 0xFF;
  }

  FileHandle handle_ = kNoHandle;
  std::optional<SystemCallsGuard> guard_;
};

// Reading one byte at 21 moves the position to 22, and two back from there is 20, all worked out
// without a seek call. Seeking from the end costs one call for the length, 200, after which one
// back is 199, the last byte.
TEST_F(CardHandleTest, SeeksAnswerAsTheSystemWouldWithoutACall) {
  EXPECT_EQ(Seek(kFromStart, 21), 21);
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(ReadOne(), 21);
  EXPECT_EQ(Seek(kFromCurrent, 0), 22);
  EXPECT_EQ(Seek(kFromCurrent, -2), 20);
  EXPECT_EQ(ReadOne(), 20);
  EXPECT_EQ(Seek(kFromStart, 500), 500);  // past the end, as lseek allows
  EXPECT_EQ(g_tally.seeks, 0);
  // Only the length is the system's to tell.
  EXPECT_EQ(Seek(kFromEnd, 0), 200);
  EXPECT_EQ(g_tally.seeks, 1);
  EXPECT_EQ(Seek(kFromCurrent, -1), 199);
  EXPECT_EQ(ReadOne(), 199);
}

// The failed seek leaves a mark on the handle: the read is refused with a seek error and a count
// of 0. The later seek to 0 returns 0 but does not clear the mark, so the write is refused too,
// and no seek or pread reaches the system.
TEST_F(CardHandleTest, ASeekBeforeTheStartFailsAndRefusesTransfersUntilClosed) {
  EXPECT_EQ(Seek(kFromStart, -1), -1);
  EXPECT_EQ(IoStatus(), kDosInvalidParameter);
  std::array<std::byte, 4> bytes{};
  std::uint16_t done = 7;
  ReadBytes(handle_, bytes, done);
  EXPECT_EQ(IoStatus(), kDosSeekError);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(Seek(kFromStart, 0), 0);
  WriteBytes(handle_, bytes, done);
  EXPECT_EQ(IoStatus(), kDosSeekError);
  EXPECT_EQ(g_tally.seeks + g_tally.preads, 0);
}

TEST_F(CardHandleTest, ADuplicateSharesThePositionTheLayerKept) {
  // The layer answers this seek without a system call, so the system's own offset does not tell
  // where the handle stands. DupHandle has to carry the 40 over to the copy.
  EXPECT_EQ(Seek(kFromStart, 40), 40);
  FileHandle copy = kNoHandle;
  DupHandle(handle_, copy);
  ASSERT_NE(copy, kNoHandle);
  std::array<std::byte, 1> byte{};
  std::uint16_t done = 0;
  ReadBytes(copy, byte, done);
  EXPECT_EQ(std::to_integer<int>(byte[0]), 40);
  // The two share one position from now on, as duplicates do.
  EXPECT_EQ(ReadOne(), 41);
  CloseHandle(copy);
}

// The loop reads the 79 bytes from 21 to 99 one at a time, and all of them come from a single
// pread.
TEST_F(CardHandleTest, ReadingAheadServesABlockBelowTheLimitOnly) {
  StopReadingAhead(handle_);  // harmless when nothing is read ahead
  ReadAheadBelow(handle_, 100);
  EXPECT_EQ(Seek(kFromStart, 21), 21);
  for (int i = 21; i < 100; ++i) ASSERT_EQ(ReadOne(), i);
  EXPECT_EQ(g_tally.preads, 1);
  // At the limit the file is read as it is now.
  std::array<std::byte, 1> changed{std::byte{0xAB}};
  // Changes byte 100 straight through the descriptor, past the layer. The next read must still see
  // it, since nothing at or beyond the limit may come from the block.
  ASSERT_EQ(pwrite(handle_, changed.data(), 1, 100), 1);
  EXPECT_EQ(ReadOne(), 0xAB);
  EXPECT_EQ(g_tally.preads, 2);
  // A write through the handle drops the block.
  EXPECT_EQ(Seek(kFromStart, 30), 30);
  std::uint16_t done = 0;
  WriteBytes(handle_, changed, done);
  // The write moved the position to 31, so this goes back to the changed byte. A block kept across
  // the write would still answer 30.
  EXPECT_EQ(Seek(kFromStart, 30), 30);
  EXPECT_EQ(ReadOne(), 0xAB);
  StopReadingAhead(handle_);
  EXPECT_EQ(ReadOne(), 31);
  // Transfers on a card handle name their offset, so the plain read is never used.
  EXPECT_EQ(g_tally.reads, 0);
}

// Even the first read has to fetch a block, and the error of that fetch becomes the status of the
// read, with nothing counted as done.
TEST_F(CardHandleTest, AFailedBlockIsTheReadsFailure) {
  ReadAheadBelow(handle_, 100);
  SystemCalls calls = PosixSystemCalls();
  calls.pread = [](int, void*, std::size_t, long long) -> long {
    errno = EIO;
    return -1;
  };
  // Replaces the counting table of SetUp for the rest of this test. The position check below needs
  // no system call, so the failing pread does not affect it.
  const SystemCallsGuard failing(calls);
  std::array<std::byte, 21> bytes{};
  std::uint16_t done = 7;
  ReadBytes(handle_, bytes, done);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(IoStatus(), DosErrorFromErrno(EIO));
  EXPECT_EQ(Seek(kFromCurrent, 0), 0) << "a failed read moves nothing";
}

}  // namespace
}  // namespace cardfile
