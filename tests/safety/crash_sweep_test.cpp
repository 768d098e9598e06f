// Every system call of an append and of a creation, in turn, ends the process
// before it runs, or fails. After each, the file is sound (bytes past TailByte
// and a last link to TailByte are what a cut-off append may leave), keeps
// every card appended before, and takes the next append. The calls are
// counted from a run of the operation itself, so the sweep follows the code
// when its calls change.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/CardRepair.h"
#include "cardfile/CardWriter.h"
#include "cardfile/FirstCard.h"
#include "frame/SystemCalls.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TextFields.h"
#include "tool/CommandLine.h"
#include "tool/LoadDump.h"

namespace cardfile {
namespace {

using testsupport::AppendCard;
using testsupport::Captured;
using testsupport::CaptureOutput;
using testsupport::CardChain;
using testsupport::CardImage;
using testsupport::CardKind;
using testsupport::EntryNames;
using testsupport::HeaderCardBytes;
using testsupport::kChildHung;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::Tail;
using testsupport::Texts;
using testsupport::WorkDir;
using testsupport::WriteFile;

const std::string kFile = "cards";

// ---- the plan: which call of the child to strike, and how ----

enum class Fault { kNone, kKill, kShortThenKill, kEio, kEnospc, kShort, kEintr, kShortThenEio };

struct FaultKind {
  Fault fault;
  const char* name;
  bool transient;  // the layer rides it out: nothing may be lost
};

const FaultKind kFailures[] = {
    {Fault::kEio, "EIO", false},
    {Fault::kEnospc, "ENOSPC", false},
    {Fault::kShort, "a short count", true},
    {Fault::kEintr, "EINTR", true},
    {Fault::kShortThenEio, "a short count, then EIO", false},
};

// The file systems the creation adapts to.
enum class Route {
  kUnnamed,     // files without a name and hard links
  kNamedTemp,   // hard links, but no files without a name
  kNoHardLinks  // neither (FAT, exFAT, many SMB and FUSE mounts)
};

constexpr int kKilled = 97;  // the status of a child ended by the plan
constexpr unsigned kChildSeconds = 20;

struct Plan {
  long target = -1;  // the index of the call to strike; -1: none
  Fault fault = Fault::kNone;
  Route route = Route::kUnnamed;
};

Plan g_plan;
long g_calls = 0;
bool g_fail_next_transfer = false;
bool g_kill_next_call = false;
std::string g_trace;  // one letter per call, in order

enum class Act { kRun, kFail, kShort };

// Counts the call and says what to do with it: run it, fail it with errno
// set, or let a transfer move fewer bytes than asked for. A kill cuts only a
// cuttable transfer in the middle: the header card's 21 bytes lie within one
// page, and a process killed around their write leaves it done or not done.
Act Strike(char letter, bool transfer, bool cuttable = true) {
  g_trace.push_back(letter);
  const long index = g_calls++;
  if (g_kill_next_call) _exit(kKilled);
  if (transfer && g_fail_next_transfer) {
    g_fail_next_transfer = false;
    errno = EIO;
    return Act::kFail;
  }
  if (index != g_plan.target) return Act::kRun;
  switch (g_plan.fault) {
    case Fault::kNone:
      return Act::kRun;
    case Fault::kKill:
      _exit(kKilled);
    case Fault::kShortThenKill:
      // A write cut in the middle: part of it is on disk.
      if (!transfer || !cuttable) _exit(kKilled);
      g_kill_next_call = true;
      return Act::kShort;
    case Fault::kEio:
      errno = EIO;
      return Act::kFail;
    case Fault::kEnospc:
      errno = ENOSPC;
      return Act::kFail;
    case Fault::kEintr:
      errno = EINTR;
      return Act::kFail;
    case Fault::kShort:
      return transfer ? Act::kShort : Act::kRun;
    case Fault::kShortThenEio:
      if (!transfer) return Act::kRun;
      g_fail_next_transfer = true;
      return Act::kShort;
  }
  return Act::kRun;
}

const SystemCalls& Real() {
  return PosixSystemCalls();
}

bool IsUnnamedOpen(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE;
}

int PlannedOpen(const char* path, int flags, unsigned mode) {
  if (Strike('o', false) != Act::kRun) return -1;
  if (g_plan.route != Route::kUnnamed && IsUnnamedOpen(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return Real().open(path, flags, mode);
}

int PlannedClose(int fd) {
  // A close that reports a failure has closed the descriptor all the same.
  const Act act = Strike('c', false);
  const int error = errno;
  const int result = Real().close(fd);
  if (act == Act::kRun) return result;
  errno = error;
  return -1;
}

std::size_t Shortened(std::size_t count) {
  return count > 1 ? count / 2 : count;
}

long PlannedRead(int fd, void* buffer, std::size_t count) {
  switch (Strike('r', true)) {
    case Act::kRun:
      return Real().read(fd, buffer, count);
    case Act::kShort:
      return Real().read(fd, buffer, Shortened(count));
    case Act::kFail:
      break;
  }
  return -1;
}

long PlannedWrite(int fd, const void* buffer, std::size_t count) {
  switch (Strike('w', true)) {
    case Act::kRun:
      return Real().write(fd, buffer, count);
    case Act::kShort:
      return Real().write(fd, buffer, Shortened(count));
    case Act::kFail:
      break;
  }
  return -1;
}

long PlannedPread(int fd, void* buffer, std::size_t count, long long offset) {
  switch (Strike('p', true)) {
    case Act::kRun:
      return Real().pread(fd, buffer, count, offset);
    case Act::kShort:
      return Real().pread(fd, buffer, Shortened(count), offset);
    case Act::kFail:
      break;
  }
  return -1;
}

long PlannedPwrite(int fd, const void* buffer, std::size_t count, long long offset) {
  switch (Strike('q', true, offset >= kHeaderCardSize)) {
    case Act::kRun:
      return Real().pwrite(fd, buffer, count, offset);
    case Act::kShort:
      return Real().pwrite(fd, buffer, Shortened(count), offset);
    case Act::kFail:
      break;
  }
  return -1;
}

long long PlannedSeek(int fd, long long offset, int whence) {
  return Strike('s', false) == Act::kRun ? Real().seek(fd, offset, whence) : -1;
}

int PlannedLock(int fd, int command, void* lock) {
  return Strike('l', false) == Act::kRun ? Real().lock(fd, command, lock) : -1;
}

int PlannedFstat(int fd, void* status) {
  return Strike('f', false) == Act::kRun ? Real().fstat(fd, status) : -1;
}

int PlannedLinkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags) {
  if (Strike('k', false) != Act::kRun) return -1;
  if (g_plan.route == Route::kNoHardLinks) {
    errno = EPERM;
    return -1;
  }
  return Real().linkat(old_dir, old_path, new_dir, new_path, flags);
}

int PlannedLink(const char* old_path, const char* new_path) {
  if (Strike('k', false) != Act::kRun) return -1;
  if (g_plan.route == Route::kNoHardLinks) {
    errno = EPERM;
    return -1;
  }
  return Real().link(old_path, new_path);
}

long PlannedCopyRange(int in_fd, long long in_offset, int out_fd, long long out_offset,
                      std::size_t count) {
  switch (Strike('y', true)) {
    case Act::kRun:
      return Real().copy_range(in_fd, in_offset, out_fd, out_offset, count);
    case Act::kShort:
      return Real().copy_range(in_fd, in_offset, out_fd, out_offset, Shortened(count));
    case Act::kFail:
      break;
  }
  return -1;
}

int PlannedUnlink(const char* path) {
  return Strike('u', false) == Act::kRun ? Real().unlink(path) : -1;
}

// The barriers: a failed one is a failed step of its operation.
int PlannedFsync(int fd) {
  return Strike('z', false) == Act::kRun ? Real().fsync(fd) : -1;
}

int PlannedFdatasync(int fd) {
  return Strike('d', false) == Act::kRun ? Real().fdatasync(fd) : -1;
}

SystemCalls PlannedCalls() {
  SystemCalls calls = PosixSystemCalls();
  calls.open = PlannedOpen;
  calls.close = PlannedClose;
  calls.read = PlannedRead;
  calls.write = PlannedWrite;
  calls.pread = PlannedPread;
  calls.pwrite = PlannedPwrite;
  calls.seek = PlannedSeek;
  calls.lock = PlannedLock;
  calls.fstat = PlannedFstat;
  calls.linkat = PlannedLinkat;
  calls.link = PlannedLink;
  calls.unlink = PlannedUnlink;
  calls.copy_range = PlannedCopyRange;
  calls.fsync = PlannedFsync;
  calls.fdatasync = PlannedFdatasync;
  return calls;
}

// ---- one run of an operation in a child ----

struct ChildRun {
  int status = 0;  // exit status, or minus the signal that ended the child
  std::string out;
  std::string err;
  std::string trace;  // the calls made, one letter each
};

std::string Drain(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

// Runs op in a forked child under plan. A child that hangs is ended by its
// alarm, which shows as a signal.
ChildRun RunPlanned(const Plan& plan, const std::function<void()>& op) {
  int out[2];
  int err[2];
  int trace[2];
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(trace) != 0) return {kChildHung, "", "no pipe", ""};
  const pid_t child = fork();
  if (child == 0) {
    alarm(kChildSeconds);
    close(out[0]);
    close(err[0]);
    close(trace[0]);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    g_plan = plan;
    g_calls = 0;
    g_fail_next_transfer = false;
    g_kill_next_call = false;
    g_trace.clear();
    SetSystemCallsForTesting(PlannedCalls());
    op();
    SetSystemCallsForTesting(PosixSystemCalls());
    const ssize_t sent = write(trace[1], g_trace.data(), g_trace.size());
    _exit(sent == static_cast<ssize_t>(g_trace.size()) ? 0 : 1);
  }
  close(out[1]);
  close(err[1]);
  close(trace[1]);
  ChildRun run;
  // The pipes hold far more than one operation says.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  run.out = Drain(out[0]);
  run.err = Drain(err[0]);
  run.trace = Drain(trace[0]);
  return run;
}

std::string CallName(char letter) {
  switch (letter) {
    case 'o':
      return "open";
    case 'c':
      return "close";
    case 'r':
      return "read";
    case 'w':
      return "write";
    case 'p':
      return "pread";
    case 'q':
      return "pwrite";
    case 's':
      return "seek";
    case 'l':
      return "lock";
    case 'f':
      return "fstat";
    case 'k':
      return "linkat";
    case 'u':
      return "unlink";
    case 'y':
      return "copy_file_range";
    case 'z':
      return "fsync";
    case 'd':
      return "fdatasync";
    default:
      return "?";
  }
}

bool IsTransfer(char letter) {
  return letter == 'r' || letter == 'w' || letter == 'p' || letter == 'q' || letter == 'y';
}

// Points tried, over all sweeps of the binary, for the closing line.
int g_kill_points = 0;
int g_fault_points = 0;

class SweepReport : public ::testing::Environment {
 public:
  void TearDown() override {
    if (g_kill_points + g_fault_points == 0) return;
    std::cout << "crash sweep: " << g_kill_points << " kill points, " << g_fault_points
              << " fault points\n";
  }
};
[[maybe_unused]] const auto* const kReport = ::testing::AddGlobalTestEnvironment(new SweepReport);

// Strikes every call of calls in turn: kills it and, for a transfer, cuts it
// in its middle first. strike runs the operation and checks the file; the
// sweep stops at the first point that fails.
void ForEachKillPoint(const std::string& calls, const std::function<void(long, Fault)>& strike) {
  for (std::size_t k = 0; k < calls.size(); ++k) {
    for (const Fault fault : {Fault::kKill, Fault::kShortThenKill}) {
      if (fault == Fault::kShortThenKill && !IsTransfer(calls[k])) continue;
      SCOPED_TRACE(std::string(fault == Fault::kKill ? "killed" : "killed in the middle of") +
                   " call " + std::to_string(k) + " (" + CallName(calls[k]) + ") of " + calls);
      ++g_kill_points;
      strike(static_cast<long>(k), fault);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The same with every failure of kFailures that the call can have.
void ForEachFaultPoint(const std::string& calls,
                       const std::function<void(long, const FaultKind&)>& strike) {
  for (std::size_t k = 0; k < calls.size(); ++k) {
    for (const FaultKind& f : kFailures) {
      const bool short_count = f.fault == Fault::kShort || f.fault == Fault::kShortThenEio;
      if (short_count && !IsTransfer(calls[k])) continue;
      SCOPED_TRACE(std::string(f.name) + " at call " + std::to_string(k) + " (" +
                   CallName(calls[k]) + ") of " + calls);
      ++g_fault_points;
      strike(static_cast<long>(k), f);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// ---- appends ----

struct AppendCase {
  const char* what;
  CardKind kind;
  int cards_before;
};

const AppendCase kAppendCases[] = {
    {"a message to an empty file", CardKind::kMessage, 0},
    {"a message to a file with cards", CardKind::kMessage, 2},
    {"a room to an empty file", CardKind::kRoom, 0},
    {"a room to a file with cards", CardKind::kRoom, 2},
};

std::int32_t CardLength(CardKind kind) {
  return kCardHeaderSize + (kind == CardKind::kMessage ? kMessageBodySize : kPlaceBodySize);
}

// The file before the append, and what the append is to make of it.
struct AppendStart {
  std::string bytes;
  std::vector<std::string> texts;
  std::string new_header;  // the header card once the card is appended
};

AppendStart MakeStart(const AppendCase& c) {
  std::filesystem::remove(kFile);
  AppendStart start;
  const Captured made = CaptureOutput([&] {
    FirstCard file;
    file.CreateFile(kFile);
    for (int i = 0; i < c.cards_before; ++i)
      AppendCard(kFile, c.kind, "before " + std::to_string(i));
  });
  EXPECT_EQ(made.err, "");
  for (int i = 0; i < c.cards_before; ++i) start.texts.push_back("before " + std::to_string(i));
  start.bytes = ReadFile(kFile);
  const auto p = static_cast<std::int32_t>(start.bytes.size());
  start.new_header = HeaderCardBytes(p, p + CardLength(c.kind));
  return start;
}

// What the file must look like after the struck append; answers whether the
// new card made it.
bool CheckAppendOutcome(const AppendCase& c, const AppendStart& start) {
  const std::string bytes = ReadFile(kFile);
  const CardChain file = ReadChain(bytes, Tail::kCutOff);
  EXPECT_TRUE(file.sound()) << file.problem;
  // The library's own check and repair agree: nothing to mend.
  const Result<RepairReport> repair = RepairCardFile(kFile, {.dry_run = true});
  EXPECT_TRUE(repair.ok() && repair->verdict == RepairVerdict::kAlreadySound);
  const std::string header = bytes.substr(0, 21);
  const bool appended = header == start.new_header;
  EXPECT_TRUE(appended || header == start.bytes.substr(0, 21))
      << "the header card is neither the old one nor the new one";
  std::vector<std::string> texts = start.texts;
  if (appended) texts.push_back("new");
  EXPECT_EQ(Texts(file, c.kind), texts);
  return appended;
}

// The next append, with nothing struck, goes where it belongs.
void CheckNextAppend(const AppendCase& c, const AppendStart& start, bool appended) {
  const Captured next = CaptureOutput([&] { AppendCard(kFile, c.kind, "after"); });
  EXPECT_EQ(next.err, "");
  const CardChain file = ReadChain(ReadFile(kFile));
  EXPECT_TRUE(file.sound()) << file.problem;
  std::vector<std::string> texts = start.texts;
  if (appended) texts.push_back("new");
  texts.push_back("after");
  EXPECT_EQ(Texts(file, c.kind), texts);
}

std::string CountCalls(const std::function<void()>& op) {
  const ChildRun counted = RunPlanned({}, op);
  EXPECT_EQ(counted.status, 0) << counted.err;
  EXPECT_FALSE(counted.trace.empty());
  return counted.trace;
}

TEST(CrashSweep, AnAppendKilledAtAnyCallLeavesASoundFile) {
  WorkDir dir;
  for (const AppendCase& c : kAppendCases) {
    SCOPED_TRACE(c.what);
    const AppendStart start = MakeStart(c);
    const auto op = [&c] { AppendCard(kFile, c.kind, "new"); };
    // A transfer may also be cut in the middle: the card goes in one write.
    ForEachKillPoint(CountCalls(op), [&](long k, Fault fault) {
      WriteFile(kFile, start.bytes);
      const ChildRun run = RunPlanned({k, fault}, op);
      ASSERT_EQ(run.status, kKilled) << run.err;
      const bool appended = CheckAppendOutcome(c, start);
      CheckNextAppend(c, start, appended);
    });
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(CrashSweep, AnAppendWhoseCallFailsSaysSoOrLosesNothing) {
  WorkDir dir;
  for (const AppendCase& c : kAppendCases) {
    SCOPED_TRACE(c.what);
    const AppendStart start = MakeStart(c);
    const auto op = [&c] { AppendCard(kFile, c.kind, "new"); };
    ForEachFaultPoint(CountCalls(op), [&](long k, const FaultKind& f) {
      WriteFile(kFile, start.bytes);
      const ChildRun run = RunPlanned({k, f.fault}, op);
      ASSERT_EQ(run.status, 0) << "the append hung or stopped: " << run.err;
      const bool appended = CheckAppendOutcome(c, start);
      // A card that did not make it is never lost without a word.
      if (!appended) {
        EXPECT_NE(run.err, "") << "the card was lost without a diagnostic";
      }
      if (f.transient) {
        EXPECT_TRUE(appended);
        EXPECT_EQ(run.err, "");
      }
      CheckNextAppend(c, start, appended);
    });
    if (::testing::Test::HasFailure()) return;
  }
}

// An error of the card's one transfer is a failure of the field it failed
// in, even when a second try of that field would go through: one diagnostic,
// and the header card stays as it was. Where the transfer moved part of the
// card before the error, the failure is the first field it did not move.
TEST(CrashSweep, AnErrorInTheCardsTransferFailsTheAppend) {
  WorkDir dir;
  for (const AppendCase& c : kAppendCases) {
    SCOPED_TRACE(c.what);
    const AppendStart start = MakeStart(c);
    const auto op = [&c] { AppendCard(kFile, c.kind, "new"); };
    const std::string calls = CountCalls(op);
    const std::size_t card_write = calls.find('q');
    ASSERT_NE(card_write, std::string::npos);
    for (const Fault fault : {Fault::kEio, Fault::kEnospc, Fault::kShortThenEio}) {
      SCOPED_TRACE(static_cast<int>(fault));
      WriteFile(kFile, start.bytes);
      const ChildRun run = RunPlanned({static_cast<long>(card_write), fault}, op);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_FALSE(CheckAppendOutcome(c, start)) << "the card went in";
      // One diagnostic: each says "Crashola".
      const std::regex diagnostic("Crashola");
      EXPECT_EQ(std::distance(std::sregex_iterator(run.err.begin(), run.err.end(), diagnostic),
                              std::sregex_iterator()),
                1)
          << run.err;
      CheckNextAppend(c, start, false);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// ---- creation ----

struct CreationCase {
  const char* what;
  Route route;
};

const CreationCase kCreationCases[] = {
    {"through a file without a name", Route::kUnnamed},
    {"through a named temporary file", Route::kNamedTemp},
    {"in place, where hard links are refused", Route::kNoHardLinks},
};

const std::regex kTempName(R"(\.[0-9A-F]{8}\.tmp)");

void EmptyWorkDir() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::filesystem::remove_all(entry.path());
  }
}

// After a struck creation: the name holds a complete empty card file or
// nothing; answers whether it holds one. Nothing else is left, but where the
// file system has no files without a name, the named temporary file may stay
// (also where links then turn out to be refused); and a creation in place
// that was ended between its create and its write leaves an empty file.
bool CheckCreationOutcome(const CreationCase& c, bool killed) {
  const std::string fresh = HeaderCardBytes(21, 21);
  bool created = false;
  for (const std::string& name : EntryNames(".")) {
    if (name == kFile) {
      const std::string bytes = ReadFile(kFile);
      created = bytes == fresh;
      const bool empty_in_place = killed && c.route == Route::kNoHardLinks && bytes.empty();
      EXPECT_TRUE(created || empty_in_place) << "the new file holds " << bytes.size() << " bytes";
    } else {
      EXPECT_TRUE(c.route != Route::kUnnamed && std::regex_match(name, kTempName))
          << name << " was left behind";
    }
  }
  return created;
}

// Creation and an append work afterwards, on the same kind of file system.
void CheckNextCreation(const CreationCase& c) {
  const bool empty_left = std::filesystem::exists(kFile) && std::filesystem::file_size(kFile) == 0;
  Plan plan;
  plan.route = c.route;
  const ChildRun next = RunPlanned(plan, [] {
    FirstCard file;
    file.CreateFile(kFile);
    AppendCard(kFile, CardKind::kMessage, "after");
  });
  EXPECT_EQ(next.status, 0);
  if (!std::filesystem::exists(kFile)) {
    ADD_FAILURE() << "no file after the next creation";
    return;
  }
  if (empty_left) {
    // The empty file of a creation in place ended early: the one kind of
    // remains that an append refuses.
    EXPECT_EQ(c.route, Route::kNoHardLinks);
    EXPECT_EQ(next.err,
              "MessageCard.SaveSelf Crashola #2!  Unable to append to a damaged card file!");
    return;
  }
  EXPECT_EQ(next.err, "");
  const CardChain file = ReadChain(ReadFile(kFile));
  EXPECT_TRUE(file.sound()) << file.problem;
  EXPECT_EQ(file.MessageTexts(), std::vector<std::string>{"after"});
}

// The card classes' creation, and the writer's, which syncs the file before
// its name and the directory after: each barrier is one more call to strike.
struct Creator {
  const char* what;
  std::function<void()> op;
};

const Creator kCreators[] = {
    {"the card classes",
     [] {
       FirstCard file;
       file.CreateFile(kFile);
     }},
    {"the writer, durable",
     [] {
       const auto made = CardWriter::Open(kFile, WriterOpen::kCreateNew, SyncLevel::kDurable);
       if (made) return;
       const std::string line = "failed " + made.error().step + "\n";
       [[maybe_unused]] const ssize_t sent = write(STDERR_FILENO, line.data(), line.size());
     }},
};

TEST(CrashSweep, ACreationKilledAtAnyCallLeavesTheFileWholeOrNothing) {
  WorkDir dir;
  for (const Creator& creator : kCreators) {
    SCOPED_TRACE(creator.what);
    for (const CreationCase& c : kCreationCases) {
      SCOPED_TRACE(c.what);
      EmptyWorkDir();
      Plan counting;
      counting.route = c.route;
      const ChildRun counted = RunPlanned(counting, creator.op);
      ASSERT_EQ(counted.status, 0);
      ASSERT_EQ(counted.err, "");
      ASSERT_TRUE(CheckCreationOutcome(c, false));
      const std::string calls = counted.trace;
      for (std::size_t k = 0; k < calls.size(); ++k) {
        SCOPED_TRACE("killed at call " + std::to_string(k) + " (" + CallName(calls[k]) + ") of " +
                     calls);
        EmptyWorkDir();
        const ChildRun run = RunPlanned({static_cast<long>(k), Fault::kKill, c.route}, creator.op);
        ++g_kill_points;
        ASSERT_EQ(run.status, kKilled);
        CheckCreationOutcome(c, true);
        CheckNextCreation(c);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(CrashSweep, ACreationWhoseCallFailsSaysSoOrMakesTheFile) {
  WorkDir dir;
  for (const Creator& creator : kCreators) {
    SCOPED_TRACE(creator.what);
    for (const CreationCase& c : kCreationCases) {
      SCOPED_TRACE(c.what);
      EmptyWorkDir();
      Plan counting;
      counting.route = c.route;
      const std::string calls = RunPlanned(counting, creator.op).trace;
      ASSERT_FALSE(calls.empty());
      ForEachFaultPoint(calls, [&](long k, const FaultKind& f) {
        EmptyWorkDir();
        const ChildRun run = RunPlanned({k, f.fault, c.route}, creator.op);
        ASSERT_EQ(run.status, 0) << "the creation hung or stopped: " << run.err;
        const bool created = CheckCreationOutcome(c, false);
        const bool refused = run.out.find("File already exists!") != std::string::npos ||
                             run.err.find("failed create") != std::string::npos;
        if (!created) {
          EXPECT_TRUE(refused || run.err != "") << "no file, and not a word about it: " << run.out;
        }
        if (created) {
          EXPECT_FALSE(refused);
          // The writer's failures after the name is there: its directory's
          // barrier, and the open of the file made.
          EXPECT_TRUE(run.err == "" || run.err == "failed sync\n" || run.err == "failed open\n")
              << run.err;
        }
        if (f.transient) {
          EXPECT_TRUE(created);
          EXPECT_EQ(run.err, "");
        }
        CheckNextCreation(c);
      });
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A line of what the child says of its work, to the parent.
void Say(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  // The child's standard error goes to a pipe the parent reads.
  [[maybe_unused]] const ssize_t sent = write(STDERR_FILENO, text.data(), text.size());
}

// ---- repair ----

// A file with damage of each kind the repair mends: a broken body size
// (card 2), a wrong prv_infile (card 4) and a header card that ends the file
// too early, so that the repair makes a backup, sets links and a body size,
// and rewrites the header card.
std::string DamagedForRepair() {
  CardImage image = CardImage::Messages({"one", "two", "three", "four", "five", "six"});
  image.Put16(static_cast<std::size_t>(image.PositionOf(1)) + 19, 23);
  image.Put32(static_cast<std::size_t>(image.PositionOf(3)) + 9, 7);
  image.Put32(12, image.PositionOf(2));
  return image.Bytes();
}

const std::regex kBackupName(kFile + R"(\.bak(\.[0-9]+)?)");

// After a struck repair, a repair with nothing struck finishes the job: the
// file is what one whole repair makes of it, the first backup holds the file
// as it was, and nothing but backups and (without files that have no name)
// temporary files is left beside it.
void CheckRepairFinishes(const std::string& damaged, const std::string& repaired, Route route) {
  const Result<RepairReport> again = RepairCardFile(kFile, {});
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(ReadFile(kFile), repaired);
  bool first_backup = false;
  for (const std::string& name : EntryNames(".")) {
    if (name == kFile) continue;
    if (name == kFile + ".bak") {
      first_backup = true;
      EXPECT_EQ(ReadFile(name), damaged) << "the first backup is not the file as it was";
    } else {
      EXPECT_TRUE(std::regex_match(name, kBackupName) ||
                  (route != Route::kUnnamed && std::regex_match(name, kTempName)))
          << name << " was left behind";
    }
  }
  EXPECT_TRUE(first_backup);
}

// What one whole repair, with nothing struck, makes of the damaged file.
std::string RepairedOnce(const std::string& damaged) {
  EmptyWorkDir();
  WriteFile(kFile, damaged);
  EXPECT_TRUE(RepairCardFile(kFile, {}).ok());
  const std::string repaired = ReadFile(kFile);
  EXPECT_TRUE(ReadChain(repaired).sound());
  EmptyWorkDir();
  WriteFile(kFile, damaged);
  return repaired;
}

TEST(CrashSweep, ARepairKilledAtAnyCallIsFinishedByTheNextOne) {
  WorkDir dir;
  const std::string damaged = DamagedForRepair();
  const std::string repaired = RepairedOnce(damaged);
  const auto op = [] {
    if (!RepairCardFile(kFile, {}).ok()) _exit(1);
  };
  for (const CreationCase& r : kCreationCases) {
    SCOPED_TRACE(r.what);
    EmptyWorkDir();
    WriteFile(kFile, damaged);
    Plan counting;
    counting.route = r.route;
    const ChildRun counted = RunPlanned(counting, op);
    ASSERT_EQ(counted.status, 0) << counted.err;
    ForEachKillPoint(counted.trace, [&](long k, Fault fault) {
      EmptyWorkDir();
      WriteFile(kFile, damaged);
      const ChildRun run = RunPlanned({k, fault, r.route}, op);
      ASSERT_EQ(run.status, kKilled) << run.err;
      CheckRepairFinishes(damaged, repaired, r.route);
    });
    if (::testing::Test::HasFailure()) return;
  }
}

// The steps of a repair, in the order they run, as its errors name them.
const std::vector<std::string> kRepairSteps{"open",   "lock", "check",      "read",
                                            "backup", "mend", "header card"};

// A failure names the step it met: the steps go forward with the calls, and
// every step's calls can fail.
TEST(CrashSweep, ARepairWhoseCallFailsIsFinishedByTheNextOne) {
  WorkDir dir;
  const std::string damaged = DamagedForRepair();
  const std::string repaired = RepairedOnce(damaged);
  const auto op = [] {
    const Result<RepairReport> report = RepairCardFile(kFile, {});
    Say(report ? "ok" : "failed " + report.error().step);
  };
  std::size_t step_before = 0;
  std::set<std::string> met;
  ForEachFaultPoint(CountCalls(op), [&](long k, const FaultKind& f) {
    EmptyWorkDir();
    WriteFile(kFile, damaged);
    const ChildRun run = RunPlanned({k, f.fault}, op);
    ASSERT_EQ(run.status, 0) << "the repair hung or stopped: " << run.err;
    if (run.err.starts_with("failed ")) {
      const std::string step = run.err.substr(7, run.err.size() - 8);
      const auto at = std::find(kRepairSteps.begin(), kRepairSteps.end(), step);
      ASSERT_NE(at, kRepairSteps.end()) << "no step of the repair: '" << step << "'";
      const auto index = static_cast<std::size_t>(at - kRepairSteps.begin());
      EXPECT_GE(index, step_before) << step << " after " << kRepairSteps[step_before];
      step_before = index;
      met.insert(step);
    } else {
      EXPECT_EQ(run.err, "ok\n");
    }
    CheckRepairFinishes(damaged, repaired, Route::kUnnamed);
  });
  EXPECT_EQ(met, std::set<std::string>(kRepairSteps.begin(), kRepairSteps.end()));
}

// ---- the writer: single appends through one open writer, a batch, a load ----

// What the child says of each card: "ok I" or "failed I STEP", a line each.
void SayOutcome(int index, const Result<Appended>& added) {
  Say(added ? "ok " + std::to_string(index)
            : "failed " + std::to_string(index) + " " + added.error().step);
}

struct WriterCase {
  const char* what;
  int cards_before;
  int new_cards;
  bool all_or_nothing;  // a batch or a load: every new card or none
  std::function<void()> op;
};

std::string NewText(int i) {
  return "new " + std::to_string(i);
}

std::string DumpOfNewCards(int count) {
  // A dump as `cardfile dump --json` writes it, of cards with a fixed stamp.
  std::string dump = "{\"record\":\"header\",\"version\":1}\n";
  for (int i = 0; i < count; ++i) {
    dump +=
        "{\"record\":\"card\",\"complete\":true,\"datestamp\":[48743,845,9370],"
        "\"bodysize\":21,\"startflag\":\"MSG \",\"kind\":\"message\",\"text\":\"" +
        NewText(i) + "\"}\n";
  }
  return dump + "{\"record\":\"end\",\"cards\":" + std::to_string(count) + "}\n";
}

const WriterCase kWriterCases[] = {
    {"two appends through one writer, to an empty file", 0, 2, false,
     [] {
       auto writer = CardWriter::Open(kFile);
       if (!writer) return Say("failed open");
       for (int i = 0; i < 2; ++i) SayOutcome(i, writer->Append(NewCard::Message(NewText(i))));
     }},
    {"two appends through one writer, to a file with cards", 2, 2, false,
     [] {
       auto writer = CardWriter::Open(kFile);
       if (!writer) return Say("failed open");
       for (int i = 0; i < 2; ++i) SayOutcome(i, writer->Append(NewCard::Message(NewText(i))));
     }},
    {"a batch of three", 2, 3, true,
     [] {
       auto writer = CardWriter::Open(kFile);
       if (!writer) return Say("failed open");
       std::vector<NewCard> cards;
       for (int i = 0; i < 3; ++i) cards.push_back(NewCard::Message(NewText(i)));
       SayOutcome(0, writer->Append(std::span<const NewCard>(cards)));
     }},
    {"a load of three", 2, 3, true,
     [] {
       auto writer = CardWriter::Open(kFile);
       if (!writer) return Say("failed open");
       std::istringstream in(DumpOfNewCards(3));
       const tool::LoadReport loaded = tool::LoadDump(*writer, in, "-");
       Say(loaded.ok() ? "ok 0"
                       : "failed 0 " + (loaded.error ? loaded.error->step : std::string("line")));
     }},
};

// The texts the file holds beyond those before it, after a struck writer.
std::vector<std::string> NewTexts(const WriterCase& c, const AppendStart& start) {
  const std::string bytes = ReadFile(kFile);
  const CardChain file = ReadChain(bytes, Tail::kCutOff);
  EXPECT_TRUE(file.sound()) << file.problem;
  const Result<RepairReport> repair = RepairCardFile(kFile, {.dry_run = true});
  EXPECT_TRUE(repair.ok() && repair->verdict == RepairVerdict::kAlreadySound);
  std::vector<std::string> texts = file.MessageTexts();
  if (texts.size() < start.texts.size()) {
    ADD_FAILURE() << "cards appended before are gone";
    return {};
  }
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + c.cards_before), start.texts)
      << "a card appended before is gone";
  texts.erase(texts.begin(), texts.begin() + c.cards_before);
  if (c.all_or_nothing) {
    EXPECT_TRUE(texts.empty() || texts.size() == static_cast<std::size_t>(c.new_cards))
        << "a part of a batch is in the file";
  }
  return texts;
}

// The first count new texts, in order.
std::vector<std::string> FirstNew(std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) texts.push_back(NewText(static_cast<int>(i)));
  return texts;
}

void CheckNextWriterAppend(const AppendStart& start, const std::vector<std::string>& made) {
  const Captured next = CaptureOutput([] { AppendCard(kFile, CardKind::kMessage, "after"); });
  EXPECT_EQ(next.err, "");
  // A batch cut off may leave more bytes than the next card covers.
  const CardChain file = ReadChain(ReadFile(kFile), Tail::kCutOff);
  EXPECT_TRUE(file.sound()) << file.problem;
  std::vector<std::string> texts = start.texts;
  texts.insert(texts.end(), made.begin(), made.end());
  texts.push_back("after");
  EXPECT_EQ(file.MessageTexts(), texts);
}

AppendStart MakeWriterStart(const WriterCase& c) {
  return MakeStart({c.what, CardKind::kMessage, c.cards_before});
}

TEST(CrashSweep, TheWriterKilledAtAnyCallLeavesASoundFile) {
  WorkDir dir;
  for (const WriterCase& c : kWriterCases) {
    SCOPED_TRACE(c.what);
    const AppendStart start = MakeWriterStart(c);
    ForEachKillPoint(CountCalls(c.op), [&](long k, Fault fault) {
      WriteFile(kFile, start.bytes);
      const ChildRun run = RunPlanned({k, fault}, c.op);
      ASSERT_EQ(run.status, kKilled) << run.err;
      // The new cards that made it are the first few, and every card the
      // writer said it appended before it was killed is among them.
      const std::vector<std::string> made = NewTexts(c, start);
      EXPECT_EQ(made, FirstNew(made.size()));
      for (int i = 0; i < c.new_cards; ++i) {
        if (run.err.find("ok " + std::to_string(i) + "\n") == std::string::npos) continue;
        const auto needed = static_cast<std::size_t>(c.all_or_nothing ? c.new_cards : i + 1);
        EXPECT_GE(made.size(), needed) << "a card reported appended is lost";
      }
      CheckNextWriterAppend(start, made);
    });
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(CrashSweep, TheWriterWhoseCallFailsReportsItOrLosesNothing) {
  WorkDir dir;
  for (const WriterCase& c : kWriterCases) {
    SCOPED_TRACE(c.what);
    const AppendStart start = MakeWriterStart(c);
    ForEachFaultPoint(CountCalls(c.op), [&](long k, const FaultKind& f) {
      WriteFile(kFile, start.bytes);
      const ChildRun run = RunPlanned({k, f.fault}, c.op);
      ASSERT_EQ(run.status, 0) << "the writer hung or stopped: " << run.err;
      EXPECT_EQ(run.out, "") << "the writer printed";
      const std::vector<std::string> made = NewTexts(c, start);
      // Each card is in the file exactly when the writer said so; only a
      // failed barrier after the header card and a failed release of the
      // lock come after the card went in.
      const int outcomes = c.all_or_nothing ? 1 : c.new_cards;
      std::vector<std::string> reported;
      for (int i = 0; i < outcomes; ++i) {
        const std::string index = std::to_string(i);
        const bool ok = run.err.find("ok " + index + "\n") != std::string::npos;
        const bool unlock =
            run.err.find("failed " + index + " unlock\n") != std::string::npos ||
            run.err.find("failed " + index + " sync header card\n") != std::string::npos;
        if (ok || unlock) {
          if (c.all_or_nothing) {
            reported = FirstNew(static_cast<std::size_t>(c.new_cards));
          } else {
            reported.push_back(NewText(i));
          }
        } else {
          EXPECT_NE(run.err.find("failed"), std::string::npos) << "no word of card " << i;
        }
      }
      EXPECT_EQ(made, reported) << run.err;
      if (f.transient) {
        EXPECT_EQ(made, FirstNew(static_cast<std::size_t>(c.new_cards))) << run.err;
        EXPECT_EQ(run.err.find("failed"), std::string::npos) << run.err;
      }
      CheckNextWriterAppend(start, made);
    });
    if (::testing::Test::HasFailure()) return;
  }
}

// ---- the tool's writing commands: create, append and load ----

// One run of `cardfile ARGS`, standard input the file input when given; the
// child says the tool's status as the last line of its standard error.
struct ToolCase {
  const char* what;
  int cards_before;  // -1: the file does not exist before
  std::vector<std::string> args;
  const char* input;  // the bytes of standard input, or nullptr: /dev/null
  int new_cards;
  bool all_or_nothing;  // load: every new card or none
};

const std::string kInput = "input";

std::string LinesOfNewTexts(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += NewText(i) + "\n";
  return lines;
}

std::vector<ToolCase> ToolCases() {
  static const std::string kLines = LinesOfNewTexts(3);
  static const std::string kDump = DumpOfNewCards(3);
  return {
      {"create", -1, {"create", kFile}, nullptr, 0, false},
      {"append of three lines of standard input", 2, {"append", kFile}, kLines.c_str(), 3, false},
      {"append of two texts", 2, {"append", kFile, NewText(0), NewText(1)}, nullptr, 2, false},
      {"append --create of three lines to a missing file",
       -1,
       {"append", "--create", kFile},
       kLines.c_str(),
       3,
       false},
      {"load of a dump of three from standard input", 2, {"load", kFile}, kDump.c_str(), 3, true},
      {"load of a dump of three into a missing file",
       -1,
       {"load", kFile, kInput},
       kDump.c_str(),
       3,
       true},
  };
}

void RunToolCase(const ToolCase& c) {
  if (c.input != nullptr) {
    // The test's own descriptor, not one of the tool's calls.
    const int fd = open(kInput.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) return Say("no input");
    close(fd);
  }
  const std::vector<std::string_view> args(c.args.begin(), c.args.end());
  const int status = tool::RunTool(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  Say("status " + std::to_string(status));
}

// The status the child said, or -1.
int SaidStatus(const std::string& err) {
  const std::size_t at = err.rfind("status ");
  return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + 7);
}

void MakeToolStart(const ToolCase& c, AppendStart& start) {
  EmptyWorkDir();
  if (c.input != nullptr) WriteFile(kInput, c.input);
  if (c.cards_before < 0) return;
  start = MakeStart({c.what, CardKind::kMessage, c.cards_before});
}

// After a struck run of the tool: the file is sound and holds the cards it
// held before, then the first few new ones; a status of 0 means every one
// is in, and 2 that not all are, or, after a failed read, that the input
// could not be read to its end. Answers the new texts.
std::vector<std::string> CheckToolOutcome(const ToolCase& c, const AppendStart& start,
                                          const ChildRun& run, char struck) {
  const int status = SaidStatus(run.err);
  EXPECT_TRUE(status == 0 || status == 2) << "status " << status << ": " << run.err;
  if (!std::filesystem::exists(kFile)) {
    EXPECT_EQ(c.cards_before, -1) << "the file is gone";
    EXPECT_EQ(status, 2) << "status 0, and no file: " << run.err;
    return {};
  }
  AppendStart before = start;
  if (c.cards_before < 0) before.texts.clear();
  const std::vector<std::string> made =
      NewTexts({c.what, std::max(c.cards_before, 0), c.new_cards, c.all_or_nothing, {}}, before);
  EXPECT_EQ(made, FirstNew(made.size()));
  const bool all_in = made.size() == static_cast<std::size_t>(c.new_cards);
  if (status == 0) {
    EXPECT_TRUE(all_in) << "status 0 with a card missing: " << run.err;
  }
  if (status == 2 && all_in && c.new_cards > 0) {
    EXPECT_EQ(struck, 'r') << "status 2 with every card in: " << run.err;
    EXPECT_NE(run.err.find(" (read)"), std::string::npos) << run.err;
  }
  if (status == 2 && !made.empty() && !c.all_or_nothing) {
    EXPECT_NE(run.err.find("; " + std::to_string(made.size()) + " message"), std::string::npos)
        << "the cards in are not counted: " << run.err;
  }
  if (status == 2 && c.new_cards == 0) {
    EXPECT_TRUE(false) << "status 2 for a file that was made: " << run.err;
  }
  return made;
}

TEST(CrashSweep, TheToolsWritingCommandsReportWhatTheyDid) {
  WorkDir dir;
  for (const ToolCase& c : ToolCases()) {
    SCOPED_TRACE(c.what);
    AppendStart start;
    MakeToolStart(c, start);
    const auto op = [&c] { RunToolCase(c); };
    const std::string calls = CountCalls(op);
    ForEachFaultPoint(calls, [&](long k, const FaultKind& f) {
      MakeToolStart(c, start);
      const ChildRun run = RunPlanned({k, f.fault}, op);
      ASSERT_EQ(run.status, 0) << "the tool hung or stopped: " << run.err;
      const std::vector<std::string> made =
          CheckToolOutcome(c, start, run, calls[static_cast<std::size_t>(k)]);
      if (f.transient) {
        EXPECT_EQ(SaidStatus(run.err), 0) << run.err;
        EXPECT_EQ(run.err.find("cardfile:"), std::string::npos) << run.err;
      }
      // What a failure left takes the next run: a create after a failed one
      // finds the name free, an append goes on behind the cards in.
      if (!std::filesystem::exists(kFile)) {
        const ChildRun again = RunPlanned({}, op);
        EXPECT_EQ(SaidStatus(again.err), 0) << again.err;
      } else if (SaidStatus(run.err) != 0 || c.new_cards > 0) {
        CheckNextWriterAppend(c.cards_before < 0 ? AppendStart{} : start, made);
      }
    });
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace cardfile
