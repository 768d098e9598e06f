// A card file gets its name only when its header card is complete, so no
// other process can open a name and find a header card still being written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/FirstCard.h"
#include "frame/SystemCalls.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"

namespace cardfile {
namespace {

using testsupport::Captured;
using testsupport::CaptureOutput;
using testsupport::HeaderCardBytes;
using testsupport::kChildTimeout;
using testsupport::OutputFile;
using testsupport::ReadFile;
using testsupport::SpawnChild;
using testsupport::StartGate;
using testsupport::SystemCallsGuard;
using testsupport::WaitForChild;
using testsupport::WorkDir;
using testsupport::WriteFile;

// The reader and the creating loop must both run this many rounds, since each round passes one
// byte and makes one file. If the reader's count were larger, it would wait for a name that never
// comes.
constexpr int kNames = 300;

std::string Name(int index) {
  return "c" + std::to_string(index);
}

// Built once, on the first call. It is the whole expected content of a new file, so comparing with
// it rejects extra bytes as well as wrong ones.
const std::string& FreshHeaderCard() {
  static const std::string bytes = HeaderCardBytes(21, 21);
  return bytes;
}

// Exit codes of the reader.
constexpr int kReaderSawNothingWrong = 0;
constexpr int kReaderSawShortHeaderCard = 1;
constexpr int kReaderSawOtherBytes = 2;
// Covers a failed write to the pipe, an open error other than ENOENT and a name that never
// appears, so it says nothing about the header card itself.
constexpr int kReaderGaveUp = 3;

// Opens each name the moment it exists and looks at what is there.
int Reader(int ready_fd) {
  for (int i = 0; i < kNames; ++i) {
    const std::string name = Name(i);
    const char go = 'g';
    // The creator blocks until this byte arrives, so creation overlaps with the polling below.
    if (write(ready_fd, &go, 1) != 1) return kReaderGaveUp;
    const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
    int fd = -1;
    // There is no sleep between attempts, because a pause could let a half-written header card be
    // completed unseen. ENOENT just means the name is not there yet.
    while ((fd = open(name.c_str(), O_RDONLY)) < 0) {
      if (errno != ENOENT || std::chrono::steady_clock::now() > deadline) return kReaderGaveUp;
    }
    // The size is taken before the read, so a card completed between the two calls is still
    // caught: st_size 0 followed by a read of 21 bytes counts as short. The zeroed struct makes a
    // failed fstat count as short too.
    struct stat info {};
    fstat(fd, &info);
    // Larger than a header card, so surplus bytes show up: a 22-byte file gives n = 22 and fails
    // the comparison.
    char bytes[64];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    close(fd);
    if (info.st_size < 21 || n < 21) return kReaderSawShortHeaderCard;
    if (std::string(bytes, static_cast<std::size_t>(n)) != FreshHeaderCard()) {
      return kReaderSawOtherBytes;
    }
  }
  return kReaderSawNothingWrong;
}

TEST(Creation, NoReaderSeesAHeaderCardShorterThan21Bytes) {
  WorkDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t reader = SpawnChild(
      [&ready] {
        close(ready[0]);
        return Reader(ready[1]);
      },
      -1, -1, -1);
  // With the parent's write end closed, the reader's exit ends the pipe. Otherwise the read below
  // would block forever if the reader stopped early.
  close(ready[1]);
  // Each name is made only once the reader is already trying to open it.
  FirstCard file;
  const Captured made = CaptureOutput([&] {
    for (int i = 0; i < kNames; ++i) {
      char go = 0;
      if (read(ready[0], &go, 1) != 1) break;
      file.CreateFile(Name(i));
    }
  });
  close(ready[0]);
  EXPECT_EQ(WaitForChild(reader), kReaderSawNothingWrong);
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(made.out.find("File already exists!"), std::string::npos);
  // An exact count also shows that no temporary file was left beside the names.
  EXPECT_EQ(dir.Names().size(), static_cast<std::size_t>(kNames));
}

TEST(Creation, OfProcessesCreatingOneNameAtOnceExactlyOneSucceeds) {
  constexpr int kCreators = 8;
  constexpr int kRounds = 10;
  WorkDir dir;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "same" + std::to_string(round);
    StartGate gate;
    std::vector<std::unique_ptr<OutputFile>> outputs;
    std::vector<pid_t> creators;
    for (int c = 0; c < kCreators; ++c) {
      outputs.push_back(std::make_unique<OutputFile>());
      creators.push_back(SpawnChild(
          [&gate, &name] {
            // Holds every creator until all have been spawned; otherwise the first could finish
            // before the last had started.
            gate.Wait();
            FirstCard file;
            file.CreateFile(name);
            // Losers return 0 as well, so they are told apart by their output and not by their
            // exit code.
            return 0;
          },
          -1, outputs.back()->fd(), outputs.back()->fd()));
    }
    gate.Open();
    int refused = 0;
    for (std::size_t c = 0; c < creators.size(); ++c) {
      EXPECT_EQ(WaitForChild(creators[c]), 0);
      const std::string out = outputs[c]->Contents();
      EXPECT_EQ(out.find("Crashola"), std::string::npos) << out;
      if (out.find("File already exists!") != std::string::npos) ++refused;
    }
    // Of 8 creators 7 must be refused: 8 refusals would mean that nobody won, 6 that two did.
    EXPECT_EQ(refused, kCreators - 1);
    EXPECT_EQ(ReadFile(name), FreshHeaderCard());
  }
  // The temporary files under which the header cards were written are gone.
  std::vector<std::string> expected;
  for (int round = 0; round < kRounds; ++round) expected.push_back("same" + std::to_string(round));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
}

// ---- file systems that lack what creation prefers ----

int g_refusal = 0;      // the errno with which links are refused
bool g_unnamed = true;  // whether files without a name can be made
// Counts calls to both refusing functions, so a test can tell that creation really met the
// refusal.
int g_links_tried = 0;

int RefusedLinkat(int, const char*, int, const char*, int) {
  ++g_links_tried;
  errno = g_refusal;
  return -1;
}

int RefusedLink(const char*, const char*) {
  ++g_links_tried;
  errno = g_refusal;
  return -1;
}

int OpenWithoutUnnamedFiles(const char* path, int flags, unsigned mode) {
  // On Linux O_TMPFILE includes the O_DIRECTORY bit, so the whole value is compared; testing for
  // any common bit would also refuse a plain directory open.
  if (!g_unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return PosixSystemCalls().open(path, flags, mode);
}

// Returns a separate copy of the real table with three entries replaced, which a caller may edit
// further before installing it.
SystemCalls WithoutLinks() {
  SystemCalls calls = PosixSystemCalls();
  calls.linkat = RefusedLinkat;
  calls.link = RefusedLink;
  calls.open = OpenWithoutUnnamedFiles;
  return calls;
}

TEST(Creation, WorksWhereHardLinksAreRefused) {
  const struct {
    const char* what;
    int refusal;
    bool unnamed;
  } cases[] = {
      {"FAT: EPERM, no files without a name", EPERM, false},
      {"SMB: EOPNOTSUPP", EOPNOTSUPP, false},
      {"FUSE: ENOSYS", ENOSYS, true},
      {"EPERM, files without a name", EPERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkDir dir;
    g_refusal = c.refusal;
    g_unnamed = c.unnamed;
    g_links_tried = 0;
    const SystemCallsGuard guard(WithoutLinks());
    // Declared after the guard and therefore destroyed before it, while the replaced calls are
    // still installed.
    FirstCard file;
    const Captured made = CaptureOutput([&] { file.CreateFile("new.tst"); });
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.out.find("File already exists!"), std::string::npos) << made.out;
    EXPECT_GE(file.FileDesc, 0);
    EXPECT_EQ(ReadFile("new.tst"), FreshHeaderCard());
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"new.tst"});
    EXPECT_GT(g_links_tried, 0) << "creation never asked for a link";

    // The exclusive create refuses a name that exists and leaves it alone.
    WriteFile("old.tst", "kept");
    const Captured again = CaptureOutput([&] { file.CreateFile("old.tst"); });
    EXPECT_EQ(again.err, "");
    EXPECT_NE(again.out.find("File already exists!"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile("old.tst"), "kept");
  }
}

TEST(Creation, GivesTheFileMode0666LessTheUmask) {
  const struct {
    const char* what;
    bool links;
    bool unnamed;
  } routes[] = {
      {"a file without a name", true, true},
      {"a named temporary file", true, false},
      {"in place", false, false},
  };
  WorkDir dir;
  // The mask belongs to the whole process, so the old one is kept and put back at the end. The
  // checks in the loop are EXPECT, not ASSERT, so a failure does not skip that.
  const mode_t previous = umask(027);
  for (const auto& route : routes) {
    SCOPED_TRACE(route.what);
    g_refusal = EPERM;
    g_unnamed = route.unnamed;
    // Gives "mlu", "ml" and "m", so the three routes can share one directory without meeting an
    // existing name.
    const std::string name =
        std::string("m") + (route.links ? "l" : "") + (route.unnamed ? "u" : "");
    SystemCalls calls = WithoutLinks();
    if (route.links) {
      calls.linkat = PosixSystemCalls().linkat;
      calls.link = PosixSystemCalls().link;
    }
    const SystemCallsGuard guard(calls);
    FirstCard file;
    const Captured made = CaptureOutput([&] { file.CreateFile(name); });
    EXPECT_EQ(made.err, "");
    struct stat info {};
    EXPECT_EQ(stat(name.c_str(), &info), 0);
    // 0666 without the bits of 027 is 0640. A mode that ignored the umask would show 0666, and a
    // private temporary file left at 0600 would fail too.
    EXPECT_EQ(info.st_mode & 0777, 0640U);
  }
  umask(previous);
}

}  // namespace
}  // namespace cardfile
