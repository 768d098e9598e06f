// A new file gets its name only when it is complete, by the way the file
// system allows, and never takes a name that exists: the calls and what is
// left of each way, by what the file system refuses.
#include "core/descriptors/NewFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/SystemCalls.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"

namespace cardfile {
namespace {

using testsupport::EntryNames;
using testsupport::ReadFile;
using testsupport::SystemCallsGuard;
using testsupport::WorkDir;
using testsupport::WriteFile;
using Calls = std::vector<std::string>;

// What the faked file system refuses.
bool g_no_unnamed = false;  // O_TMPFILE: EOPNOTSUPP
bool g_no_links = false;    // link and linkat: EPERM
// The calls in the order they were made. The fakes log a call before they refuse it, so refused
// attempts appear too.
Calls g_log;

int FakeOpen(const char* path, int flags, unsigned mode) {
  // O_TMPFILE includes the bit of O_DIRECTORY on Linux, so all its bits must be compared; a test
  // for any common bit would also match a plain directory open.
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  g_log.push_back(unnamed ? "open unnamed" : "open");
  if (unnamed && g_no_unnamed) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return PosixSystemCalls().open(path, flags, mode);
}
int FakeLink(const char* from, const char* to) {
  g_log.push_back("link");
  if (g_no_links) {
    errno = EPERM;
    return -1;
  }
  return PosixSystemCalls().link(from, to);
}
// This is the call that gives an unnamed file its name, while FakeLink serves a file that already
// has a hidden one. One switch refuses both, as a file system without hard links does.
int FakeLinkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  g_log.push_back("linkat");
  if (g_no_links) {
    errno = EPERM;
    return -1;
  }
  return PosixSystemCalls().linkat(from_dir, from, to_dir, to, flags);
}
int LoggedRename(const char* from, const char* to, unsigned flags) {
  g_log.push_back("rename");
  return PosixSystemCalls().rename(from, to, flags);
}
int LoggedUnlink(const char* path) {
  g_log.push_back("unlink");
  return PosixSystemCalls().unlink(path);
}
int LoggedClose(int fd) {
  g_log.push_back("close");
  return PosixSystemCalls().close(fd);
}

// The calls not replaced here stay the real ones, so the files really appear in the working
// directory and can be checked there.
SystemCalls FakeCalls() {
  SystemCalls calls = PosixSystemCalls();
  calls.open = FakeOpen;
  calls.link = FakeLink;
  calls.linkat = FakeLinkat;
  calls.rename = LoggedRename;
  calls.unlink = LoggedUnlink;
  calls.close = LoggedClose;
  return calls;
}

// Writes "new" past the table, as a fill that fails writes nothing.
int Fill(int fd) {
  return ::write(fd, "new", 3) == 3 ? 0 : errno;
}
// Fails without writing, as on a full disk.
int FailingFill(int) {
  return ENOSPC;
}

struct Case {
  const char* what;
  bool no_unnamed;
  bool no_links;
  WithoutLinks without_links;
  bool taken;  // "new.tst" exists, holding "old"
  bool fill_fails;
  NewFileEnd end;
  int error;
  Calls calls;
};

// The expected calls show who owns the descriptor. After kNamed and kCut no close follows for the
// file handed back, because the caller gets it open; after kRefused the last file is closed. Where
// hard links are refused, the file filled first is closed and a second one is opened. With
// kCreateInPlace that is the final name itself; with kRenameNoReplace it is a hidden name, which
// link is tried on before rename moves it. A hidden name is unlinked once it has been linked or
// has failed, but not after a successful rename, which used it up.
const Case kCases[] = {
    {"a file without a name",
     false,
     false,
     WithoutLinks::kCreateInPlace,
     false,
     false,
     NewFileEnd::kNamed,
     0,
     {"open unnamed", "linkat"}},
    {"a file without a name, the name taken",
     false,
     false,
     WithoutLinks::kCreateInPlace,
     true,
     false,
     NewFileEnd::kRefused,
     EEXIST,
     {"open unnamed", "linkat", "close"}},
    {"a file without a name, the fill failing",
     false,
     false,
     WithoutLinks::kCreateInPlace,
     false,
     true,
     NewFileEnd::kCut,
     ENOSPC,
     {"open unnamed"}},
    {"a hidden name",
     true,
     false,
     WithoutLinks::kCreateInPlace,
     false,
     false,
     NewFileEnd::kNamed,
     0,
     {"open unnamed", "open", "link", "unlink"}},
    {"a hidden name, the name taken",
     true,
     false,
     WithoutLinks::kRenameNoReplace,
     true,
     false,
     NewFileEnd::kRefused,
     EEXIST,
     {"open unnamed", "open", "link", "unlink", "close"}},
    {"a hidden name, the fill failing",
     true,
     false,
     WithoutLinks::kCreateInPlace,
     false,
     true,
     NewFileEnd::kCut,
     ENOSPC,
     {"open unnamed", "open", "unlink"}},
    {"in place, without hard links",
     false,
     true,
     WithoutLinks::kCreateInPlace,
     false,
     false,
     NewFileEnd::kNamed,
     0,
     {"open unnamed", "linkat", "close", "open"}},
    {"in place, without files that have no name nor hard links",
     true,
     true,
     WithoutLinks::kCreateInPlace,
     false,
     false,
     NewFileEnd::kNamed,
     0,
     {"open unnamed", "open", "link", "unlink", "close", "open"}},
    {"in place, the name taken",
     false,
     true,
     WithoutLinks::kCreateInPlace,
     true,
     false,
     NewFileEnd::kRefused,
     EEXIST,
     {"open unnamed", "linkat", "close", "open"}},
    {"renamed, without hard links",
     false,
     true,
     WithoutLinks::kRenameNoReplace,
     false,
     false,
     NewFileEnd::kNamed,
     0,
     {"open unnamed", "linkat", "close", "open", "link", "rename"}},
    {"renamed, the name taken",
     false,
     true,
     WithoutLinks::kRenameNoReplace,
     true,
     false,
     NewFileEnd::kRefused,
     EEXIST,
     {"open unnamed", "linkat", "close", "open", "link", "rename", "unlink", "close"}},
};

TEST(NewFile, GetsItsNameOnlyWhenCompleteAndNeverTakesOneThatExists) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case gets a directory of its own, so the listing below shows only what this case left.
    WorkDir dir;
    if (c.taken) WriteFile("new.tst", "old");
    g_no_unnamed = c.no_unnamed;
    g_no_links = c.no_links;
    g_log.clear();
    NewFileRules rules;
    rules.without_links = c.without_links;
    NewFile made;
    {
      // The guard ends with this block, so the checks below neither add to g_log nor meet a
      // refusal.
      const SystemCallsGuard guard(FakeCalls());
      made = PublishNewFile("new.tst", rules, c.fill_fails ? FailingFill : Fill);
    }
    EXPECT_EQ(made.end, c.end);
    EXPECT_EQ(made.error, c.error);
    // A cut file has no name but still comes with an open descriptor, so the test closes it as it
    // does a named one.
    EXPECT_EQ(made.fd >= 0, c.end != NewFileEnd::kRefused);
    if (made.fd >= 0) close(made.fd);
    EXPECT_EQ(g_log, c.calls);
    const bool named = c.end == NewFileEnd::kNamed;
    EXPECT_EQ(made.name, named ? "new.tst" : "");
    if (named || c.taken) {
      EXPECT_EQ(ReadFile("new.tst"), named ? "new" : "old");
      // The listing must hold this one name only, which also shows that no hidden file was left
      // behind.
      EXPECT_EQ(EntryNames("."), std::vector<std::string>{"new.tst"});
    } else {
      EXPECT_TRUE(EntryNames(".").empty());
    }
  }
}

// With neither unnamed files nor hard links, the file is filled twice: first under a hidden name,
// then again under the final name. The second fill fails when "new.tst" already exists, so that
// name must be removed again.
TEST(NewFile, AFillThatFailsInPlaceLeavesNoName) {
  WorkDir dir;
  g_no_unnamed = true;
  g_no_links = true;
  g_log.clear();
  NewFile made;
  {
    const SystemCallsGuard guard(FakeCalls());
    made = PublishNewFile("new.tst", {}, [](int fd) {
      // The hidden file fills; the one in place does not.
      static int fills = 0;
      // The first call fills the hidden file and answers 0, so the link is tried and refused. The
      // second call is for the file in place and answers ENOSPC.
      return ++fills == 1 ? Fill(fd) : ENOSPC;
    });
  }
  EXPECT_EQ(made.end, NewFileEnd::kCut);
  EXPECT_EQ(made.error, ENOSPC);
  const Calls expected{"open unnamed", "open", "link", "unlink", "close", "open", "unlink"};
  EXPECT_EQ(g_log, expected);
  // The descriptor outlives the removed name and belongs to the caller.
  close(made.fd);
  EXPECT_TRUE(EntryNames(".").empty());
}

// The four combinations of refusals lead through the different ways of naming a file, and each
// must pass over the taken names alike.
TEST(NewFile, TakesTheFirstNumberedNameThatIsFree) {
  for (const bool no_unnamed : {false, true}) {
    for (const bool no_links : {false, true}) {
      SCOPED_TRACE(std::to_string(no_unnamed) + std::to_string(no_links));
      WorkDir dir;
      WriteFile("new.tst", "old");
      WriteFile("new.tst.1", "old");
      g_no_unnamed = no_unnamed;
      g_no_links = no_links;
      NewFileRules rules;
      rules.without_links = WithoutLinks::kRenameNoReplace;
      // Three names may be tried: "new.tst", "new.tst.1" and "new.tst.2". The first two are taken,
      // so the last one allowed is the one that is free.
      rules.names = 3;
      NewFile made;
      {
        const SystemCallsGuard guard(FakeCalls());
        made = PublishNewFile("new.tst", rules, Fill);
      }
      ASSERT_EQ(made.end, NewFileEnd::kNamed);
      close(made.fd);
      EXPECT_EQ(made.name, "new.tst.2");
      EXPECT_EQ(ReadFile("new.tst.2"), "new");
      EXPECT_EQ(ReadFile("new.tst"), "old");
      // The two old files and the new one; a hidden file left over would make it four.
      EXPECT_EQ(EntryNames(".").size(), 3u);
    }
  }
}

// Runs on the real calls. The limit applies to a descriptor that was obtained, so a failed open
// keeps its own error: ENOENT while "sub" is missing, and EMFILE only once the directory exists
// and the open succeeds.
TEST(NewFile, ADescriptorAboveTheHighestIsRefused) {
  WorkDir dir;
  g_no_unnamed = false;
  g_no_links = false;
  NewFileRules rules;
  rules.highest_descriptor = 2;  // every new descriptor is above it
  const NewFile made = PublishNewFile("sub/new.tst", rules, Fill);
  EXPECT_EQ(made.end, NewFileEnd::kRefused);
  EXPECT_EQ(made.error, ENOENT);  // no directory "sub"
  std::filesystem::create_directory("sub");
  const NewFile again = PublishNewFile("sub/new.tst", rules, Fill);
  EXPECT_EQ(again.end, NewFileEnd::kRefused);
  EXPECT_EQ(again.error, EMFILE);
  // A descriptor over the limit is not handed out, so there is nothing for the caller to close.
  EXPECT_EQ(again.fd, -1);
}

}  // namespace
}  // namespace cardfile
