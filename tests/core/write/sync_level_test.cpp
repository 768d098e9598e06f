// The writer's levels of durability, call by call: where each puts its
// barriers, that a batch pays them once, that a new file is on the disk
// before its name, and that a failed barrier is a failed append with its
// step. What the barriers buy after a power cut is tests/safety's power-cut
// test.
#include <fcntl.h>
#include <sys/statfs.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/CardReader.h"
#include "cardfile/CardWriter.h"
#include "frame/SystemCalls.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"

namespace cardfile {
namespace {

using testsupport::ReadChain;
using testsupport::ReadFile;
using Calls = std::vector<std::string>;

Calls g_log;
int g_fail_sync = 0;  // the how-manieth fsync or fdatasync from now fails with EIO
int g_syncs = 0;
int g_fail_directory_sync = 0;

bool SyncFails() {
  return ++g_syncs == g_fail_sync;
}

long LoggedPwrite(int fd, const void* buffer, std::size_t count, long long offset) {
  g_log.push_back(offset == 0 ? "header card" : count == 4 ? "link" : "cards");
  return PosixSystemCalls().pwrite(fd, buffer, count, offset);
}
int LoggedFdatasync(int fd) {
  g_log.push_back("fdatasync");
  if (SyncFails()) {
    errno = EIO;
    return -1;
  }
  return PosixSystemCalls().fdatasync(fd);
}
std::vector<int> g_directories;
int LoggedOpen(const char* path, int flags, unsigned mode) {
  const bool directory = (flags & O_DIRECTORY) != 0;
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  if (directory && !unnamed) g_log.push_back("open directory");
  if (unnamed) g_log.push_back("create unnamed");
  const int fd = PosixSystemCalls().open(path, flags, mode);
  if (directory && !unnamed) g_directories.push_back(fd);
  return fd;
}
int LoggedFsync(int fd) {
  const bool directory =
      std::find(g_directories.begin(), g_directories.end(), fd) != g_directories.end();
  g_log.push_back(directory ? "fsync directory" : "fsync");
  if (directory && g_fail_directory_sync != 0) {
    errno = g_fail_directory_sync;
    return -1;
  }
  if (!directory && SyncFails()) {
    errno = EIO;
    return -1;
  }
  return PosixSystemCalls().fsync(fd);
}
long LoggedWrite(int fd, const void* buffer, std::size_t count) {
  g_log.push_back("header card");
  return PosixSystemCalls().write(fd, buffer, count);
}
int LoggedLinkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags) {
  g_log.push_back("link");
  return PosixSystemCalls().linkat(old_dir, old_path, new_dir, new_path, flags);
}
unsigned long g_file_system = 0;  // the f_type fstatfs tells; 0: the real one
int LoggedFstatfs(int fd, void* status) {
  g_log.push_back("fstatfs");
  const int result = PosixSystemCalls().fstatfs(fd, status);
  if (g_file_system != 0)
    static_cast<struct statfs*>(status)->f_type = static_cast<long>(g_file_system);
  return result;
}

SystemCalls LoggedCalls() {
  SystemCalls calls = PosixSystemCalls();
  calls.pwrite = LoggedPwrite;
  calls.write = LoggedWrite;
  calls.fdatasync = LoggedFdatasync;
  calls.fsync = LoggedFsync;
  calls.open = LoggedOpen;
  calls.linkat = LoggedLinkat;
  calls.fstatfs = LoggedFstatfs;
  return calls;
}

class SyncLevels : public testsupport::InWorkDir {
 protected:
  void SetUp() override {
    InWorkDir::SetUp();
    g_log.clear();
    g_directories.clear();
    g_fail_sync = 0;
    g_syncs = 0;
    g_fail_directory_sync = 0;
    g_file_system = 0;
    testsupport::WriteFile("log", testsupport::CardImage::Messages({"old"}).Bytes());
  }
};

TEST_F(SyncLevels, EachLevelPutsItsBarriersAroundTheHeaderCard) {
  struct Case {
    SyncLevel level;
    Calls calls;
  };
  const Case cases[] = {
      {SyncLevel::kNone, {"cards", "link", "header card"}},
      {SyncLevel::kOrdered, {"cards", "link", "fdatasync", "header card"}},
      {SyncLevel::kDurable, {"cards", "link", "fdatasync", "header card", "fdatasync"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    auto writer = CardWriter::Open("log", WriterOpen::kExisting, c.level);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->sync(), c.level);
    g_log.clear();
    {
      const testsupport::SystemCallsGuard guard(LoggedCalls());
      ASSERT_TRUE(writer->Append(NewCard::Message("new")));
    }
    EXPECT_EQ(g_log, c.calls);
  }
}

// Where other machines share the file, the fsync that the writer makes
// before it gives the lock back is the second barrier: none is added.
TEST_F(SyncLevels, OnASharedFileSystemTheCoherenceFsyncIsTheSecondBarrier) {
  g_file_system = 0x65735546;  // FUSE
  const testsupport::SystemCallsGuard guard(LoggedCalls());
  auto writer = CardWriter::Open("log", WriterOpen::kExisting, SyncLevel::kDurable);
  ASSERT_TRUE(writer);
  g_log.clear();
  ASSERT_TRUE(writer->Append(NewCard::Message("new")));
  const Calls expected{"cards", "link", "fdatasync", "header card", "fsync"};
  EXPECT_EQ(g_log, expected);
}

TEST_F(SyncLevels, TheDefaultIsDurable) {
  auto writer = CardWriter::Open("log");
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->sync(), SyncLevel::kDurable);
}

// A batch of cards, or a load, pays the two barriers once; and a kept-open
// writer asks once per open what the file lies on.
TEST_F(SyncLevels, ABatchPaysItsBarriersOnceAndTheFileSystemIsAskedOnce) {
  const testsupport::SystemCallsGuard guard(LoggedCalls());
  auto writer = CardWriter::Open("log", WriterOpen::kExisting, SyncLevel::kDurable);
  ASSERT_TRUE(writer);
  std::vector<NewCard> cards(100, NewCard::Message("batch"));
  ASSERT_TRUE(writer->Append(std::span<const NewCard>(cards)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->Append(NewCard::Message("single")));
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "fdatasync"), 2 + 3 * 2);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "fstatfs"), 1);
}

// Above none a new file is on the disk before its name, and the name before
// Open answers; at none it is made as the card classes make it.
TEST_F(SyncLevels, ANewFileIsOnTheDiskBeforeItsName) {
  struct Case {
    SyncLevel level;
    Calls calls;
  };
  const Case cases[] = {
      {SyncLevel::kNone, {"create unnamed", "header card", "link"}},
      {SyncLevel::kDurable,
       {"create unnamed", "header card", "fsync", "link", "open directory", "fsync directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    std::filesystem::remove("new");
    g_log.clear();
    {
      const testsupport::SystemCallsGuard guard(LoggedCalls());
      ASSERT_TRUE(CardWriter::Open("new", WriterOpen::kCreateNew, c.level));
    }
    std::erase(g_log, "fstatfs");
    EXPECT_EQ(g_log, c.calls);
    EXPECT_EQ(ReadFile("new"), testsupport::kEmptyCardFile);
  }
}

// Which barrier fails decides what the failure leaves: before the header
// card, nothing of the append; after it, the card, which is in the file but
// may not outlive a power cut.
TEST_F(SyncLevels, AFailedBarrierIsAFailedAppendWithItsStep) {
  struct Case {
    int failing;
    const char* step;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {1, "sync", {"old"}},
      {2, "sync header card", {"old", "new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    testsupport::WriteFile("log", testsupport::CardImage::Messages({"old"}).Bytes());
    auto writer = CardWriter::Open("log", WriterOpen::kExisting, SyncLevel::kDurable);
    ASSERT_TRUE(writer);
    g_syncs = 0;
    g_fail_sync = c.failing;
    Result<Appended> added = Appended{};
    {
      const testsupport::SystemCallsGuard guard(LoggedCalls());
      added = writer->Append(NewCard::Message("new"));
    }
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().code, ErrorCode::kCannotWrite);
    EXPECT_EQ(added.error().step, c.step);
    EXPECT_EQ(added.error().system_error, EIO);
    const testsupport::CardChain file = ReadChain(ReadFile("log"), testsupport::Tail::kCutOff);
    EXPECT_TRUE(file.sound()) << file.problem;
    EXPECT_EQ(file.MessageTexts(), c.texts);
    // The writer goes on: the next append takes over what the failed one
    // left.
    g_fail_sync = 0;
    ASSERT_TRUE(writer->Append(NewCard::Message("next")));
    std::vector<std::string> texts = c.texts;
    texts.push_back("next");
    EXPECT_EQ(ReadChain(ReadFile("log")).MessageTexts(), texts);
  }
}

TEST_F(SyncLevels, ANewFileWhoseDirectoryCannotBeSyncedIsReportedAndKept) {
  g_fail_directory_sync = EIO;
  Result<CardWriter> made = Result<CardWriter>(MakeError(ErrorCode::kClosed, "", 0));
  {
    const testsupport::SystemCallsGuard guard(LoggedCalls());
    made = CardWriter::Open("new", WriterOpen::kCreateNew, SyncLevel::kOrdered);
  }
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().step, "sync");
  EXPECT_EQ(made.error().system_error, EIO);
  EXPECT_EQ(ReadFile("new"), testsupport::kEmptyCardFile);
  // A file system that cannot sync a directory keeps its names its own way.
  g_fail_directory_sync = EINVAL;
  {
    const testsupport::SystemCallsGuard guard(LoggedCalls());
    EXPECT_TRUE(CardWriter::Open("other", WriterOpen::kCreateNew, SyncLevel::kOrdered));
  }
}

}  // namespace
}  // namespace cardfile
