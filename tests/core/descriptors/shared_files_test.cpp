// Which calls each lock point makes, by the file system the file lies on:
// a local file keeps its calls and gains one fstatfs per open; on a file
// that other machines share, the header card and the length under the lock
// come from the server, and a client that refuses the calls is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/CardReader.h"
#include "cardfile/FirstCard.h"
#include "frame/SystemCalls.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"

namespace cardfile {
namespace {

using testsupport::kEmptyCardFile;
using testsupport::ShortTempDir;
using testsupport::SystemCallsGuard;
using testsupport::WriteFile;

// What the faked calls do: the type fstatfs tells, and the calls that are
// refused.
struct Fakes {
  unsigned long type = 0;
  int fallocate_error = 0;
  int statx_error = 0;
  long long statx_size = -1;  // -1: the real one
};
Fakes g_fakes;
std::vector<std::string> g_log;

int LoggedFstatfs(int fd, void* status) {
  g_log.push_back("fstatfs");
  const int result = PosixSystemCalls().fstatfs(fd, status);
  static_cast<struct statfs*>(status)->f_type = static_cast<long>(g_fakes.type);
  return result;
}
int LoggedFallocate(int fd, int mode, long long offset, long long length) {
  g_log.push_back("fallocate");
  if (g_fakes.fallocate_error != 0) {
    errno = g_fakes.fallocate_error;
    return -1;
  }
  return PosixSystemCalls().fallocate(fd, mode, offset, length);
}
int LoggedFsync(int fd) {
  g_log.push_back("fsync");
  return PosixSystemCalls().fsync(fd);
}
int LoggedFadvise(int fd, long long offset, long long length, int advice) {
  g_log.push_back("fadvise");
  return PosixSystemCalls().fadvise(fd, offset, length, advice);
}
int LoggedStatx(int fd, int flags, unsigned mask, void* status) {
  g_log.push_back((flags & AT_STATX_FORCE_SYNC) != 0 ? "statx forced" : "statx");
  if (g_fakes.statx_error != 0) {
    errno = g_fakes.statx_error;
    return -1;
  }
  const int result = PosixSystemCalls().statx(fd, flags, mask, status);
  if (g_fakes.statx_size >= 0) {
    static_cast<struct statx*>(status)->stx_size = static_cast<std::uint64_t>(g_fakes.statx_size);
  }
  return result;
}
long long LoggedSeek(int fd, long long offset, int whence) {
  if (whence == SEEK_END) g_log.push_back("seek end");
  return PosixSystemCalls().seek(fd, offset, whence);
}
int LoggedFstat(int fd, void* status) {
  g_log.push_back("fstat");
  return PosixSystemCalls().fstat(fd, status);
}

SystemCalls LoggedCalls() {
  SystemCalls calls = PosixSystemCalls();
  calls.fstatfs = LoggedFstatfs;
  calls.fallocate = LoggedFallocate;
  calls.fsync = LoggedFsync;
  calls.fadvise = LoggedFadvise;
  calls.statx = LoggedStatx;
  calls.seek = LoggedSeek;
  calls.fstat = LoggedFstat;
  return calls;
}

constexpr unsigned long kExt4 = 0xEF53;
constexpr unsigned long kTmpfs = 0x01021994;
constexpr unsigned long kFuse = 0x65735546;
constexpr unsigned long kNfs = 0x6969;
constexpr unsigned long kSmb2 = 0xFE534D42;

using Calls = std::vector<std::string>;

class LockPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakes = {};
    g_log.clear();
    WriteFile(path(), kEmptyCardFile);
  }
  std::string path() const { return dir_.Path("f.tst"); }

  // The calls of one open, the lock point's among them, and what it found.
  Calls OpenForAppend(FirstCard& file) {
    const SystemCallsGuard guard(LoggedCalls());
    file.OpenFileForAppend(path());
    return Opened();
  }
  Calls OpenForListing(FirstCard& file) {
    const SystemCallsGuard guard(LoggedCalls());
    file.OpenFile(path());
    return Opened();
  }
  // The open's own check of the regular file comes first; the rest are the
  // lock point's.
  static Calls Opened() {
    Calls calls = g_log;
    if (!calls.empty() && calls.front() == "fstat") calls.erase(calls.begin());
    return calls;
  }

  ShortTempDir dir_;
};

struct Case {
  const char* name;
  unsigned long type;
  Calls append;
  Calls listing;
};

TEST_F(LockPoints, EachFileSystemGetsItsCalls) {
  const Calls kLocal{"fstatfs", "seek end"};
  const Calls kAppend{"fstatfs", "fallocate", "fadvise", "statx forced"};
  const Calls kListing{"fstatfs", "fsync", "fadvise", "statx forced"};
  const Case cases[] = {
      {"ext4", kExt4, kLocal, kLocal},    {"tmpfs", kTmpfs, kLocal, kLocal},
      {"FUSE", kFuse, kAppend, kListing}, {"NFS", kNfs, kAppend, kListing},
      {"SMB2", kSmb2, kAppend, kListing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fakes.type = c.type;
    FirstCard appender;
    g_log.clear();
    EXPECT_EQ(OpenForAppend(appender), c.append);
    EXPECT_TRUE(appender.HoldsSoundFile());
    EXPECT_FALSE(appender.LockRefused());
    appender.CloseFile();
    FirstCard lister;
    g_log.clear();
    EXPECT_EQ(OpenForListing(lister), c.listing);
    EXPECT_TRUE(lister.HoldsSoundFile());
    lister.CloseFile();
  }
}

// The length that decides whether the header card describes the file is
// the server's: here it says the file is shorter than TailByte.
TEST_F(LockPoints, TheLengthUnderTheLockIsTheServers) {
  g_fakes.type = kFuse;
  g_fakes.statx_size = 20;
  FirstCard file;
  OpenForAppend(file);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_FALSE(file.HoldsSoundFile());
}

// A FUSE client without fallocate would append from what it alone holds:
// refused as an append without the lock. NFS revalidates its caches at the
// lock by itself, so an NFSv3 client without fallocate goes on after fsync.
TEST_F(LockPoints, ARefusedCallRefusesTheAppendWhereNothingTakesItsPlace) {
  struct Refusal {
    const char* name;
    unsigned long type;
    int fallocate_error;
    int statx_error;
    bool refused;
    Calls calls;
  };
  const Refusal refusals[] = {
      {"FUSE without fallocate", kFuse, EOPNOTSUPP, 0, true, {"fstatfs", "fallocate"}},
      {"NFS without fallocate",
       kNfs,
       EOPNOTSUPP,
       0,
       false,
       {"fstatfs", "fallocate", "fsync", "fadvise", "statx forced"}},
      {"NFS, fallocate failing", kNfs, EIO, 0, true, {"fstatfs", "fallocate"}},
      {"FUSE without statx",
       kFuse,
       0,
       ENOSYS,
       true,
       {"fstatfs", "fallocate", "fadvise", "statx forced"}},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    g_fakes = {r.type, r.fallocate_error, r.statx_error, -1};
    g_log.clear();
    FirstCard file;
    EXPECT_EQ(OpenForAppend(file), r.calls);
    EXPECT_EQ(file.LockRefused(), r.refused);
    file.CloseFile();
  }
}

TEST_F(LockPoints, TheReaderTakesTheServersLength) {
  for (const unsigned long type : {kExt4, kFuse}) {
    SCOPED_TRACE(type);
    g_fakes = {type, 0, 0, -1};
    g_log.clear();
    const SystemCallsGuard guard(LoggedCalls());
    const auto reader = CardReader::Open(path());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->header().file_length, 21);
    const Calls expected = type == kExt4
                               ? Calls{"fstat", "fstatfs", "fstat"}
                               : Calls{"fstat", "fstatfs", "fsync", "fadvise", "statx forced"};
    EXPECT_EQ(g_log, expected);
  }
}

// A client that remembers a name as missing, from before another machine
// made it: the first open of the name fails as if it were not there.
int g_stale_opens = 0;
int StaleOpen(const char* path, int flags, unsigned mode) {
  const bool directory = (flags & O_DIRECTORY) != 0;
  g_log.push_back(directory ? "open directory" : "open");
  if (!directory && g_stale_opens > 0) {
    --g_stale_opens;
    errno = ENOENT;
    return -1;
  }
  return PosixSystemCalls().open(path, flags, mode);
}
long LoggedReadDirectory(int fd, void* buffer, std::size_t count) {
  g_log.push_back("read directory");
  return PosixSystemCalls().read_directory(fd, buffer, count);
}

TEST_F(LockPoints, AnOpenThatMissesTheNameLooksAgainOnASharedFileSystem) {
  SystemCalls calls = LoggedCalls();
  calls.open = StaleOpen;
  calls.read_directory = LoggedReadDirectory;
  for (const unsigned long type : {kExt4, kFuse}) {
    SCOPED_TRACE(type);
    const bool shared = type == kFuse;
    g_fakes = {type, 0, 0, -1};
    const Calls looked_again{"open",           "open directory", "fstatfs",
                             "read directory", "read directory", "open"};
    const Calls once{"open", "open directory", "fstatfs"};
    {
      g_stale_opens = 1;
      g_log.clear();
      const SystemCallsGuard guard(calls);
      FirstCard file;
      const auto opened = testsupport::CaptureOutput([&] { file.OpenFile(path()); });
      EXPECT_EQ(file.IsOpen(), shared);
      EXPECT_EQ(opened.err.empty(), shared) << opened.err;
      EXPECT_EQ(Calls(g_log.begin(), g_log.begin() + (shared ? 6 : 3)),
                shared ? looked_again : once);
    }
    {
      g_stale_opens = 1;
      g_log.clear();
      const SystemCallsGuard guard(calls);
      const auto reader = CardReader::Open(path());
      EXPECT_EQ(reader.ok(), shared);
      EXPECT_EQ(Calls(g_log.begin(), g_log.begin() + (shared ? 6 : 3)),
                shared ? looked_again : once);
    }
  }
}

}  // namespace
}  // namespace cardfile
