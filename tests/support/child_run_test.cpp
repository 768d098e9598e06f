// The runner must report how a child ended and stop one that would hang a
// test, without losing what it wrote.
#include "tests/support/ChildRun.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"

namespace cardfile {
namespace {

using testsupport::CanSeeProcessStates;
using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::kChildHung;
using testsupport::ProcessState;
using testsupport::RunChild;
using testsupport::RunExecutable;
using testsupport::SpawnChild;
using testsupport::WaitForChild;
using testsupport::WaitUntil;
using testsupport::WriteAll;

// Each read returns what happens to be there, so the loop goes on until 0 at the end of input (or
// -1 on an error). The end comes only when no process holds the write end of the pipe any more.
std::string ReadAllInput() {
  std::string input;
  char buffer[256];
  for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;) {
    input.append(buffer, static_cast<std::size_t>(n));
  }
  return input;
}

// One number tells both kinds of ending: an exit status as it is, or minus the signal that killed
// the child. A body that simply returns counts as exit status 0.
TEST(ChildRun, ReportsHowTheChildEnded) {
  const struct {
    const char* name;
    void (*body)();
    int exit_code;
  } cases[] = {
      {"returns", [] {}, 0},
      {"exits", [] { _exit(3); }, 3},
      {"killed", [] { raise(SIGTERM); }, -SIGTERM},
  };
  for (const auto& c : cases) {
    const ChildResult run = RunChild(c.body);
    EXPECT_EQ(run.ExitCode(), c.exit_code) << c.name;
    EXPECT_EQ(run.EndedCleanly(), c.exit_code == 0) << c.name;
  }
}

TEST(ChildRun, InputArrivesAndEndsOutputsStayApart) {
  std::string big(200000, 'x');  // more than a pipe holds at once
  // The child answers with the count of what it read, so a short or cut-off input shows as another
  // number in out.
  const ChildResult run = RunChild(
      [] {
        const std::string input = ReadAllInput();
        WriteAll(1, std::to_string(input.size()));
        WriteAll(2, "err");
      },
      {.input = big});
  EXPECT_TRUE(run.EndedCleanly());
  EXPECT_EQ(run.out, "200000");
  EXPECT_EQ(run.err, "err");

  const ChildResult none = RunChild([] { WriteAll(1, std::to_string(ReadAllInput().size())); });
  EXPECT_EQ(none.out, "0") << "without input, standard input is at its end";
}

TEST(ChildRun, KeepsWritesApartAndInOrderWhenAsked) {
  const ChildResult run = RunChild(
      [] {
        WriteAll(1, "a");
        WriteAll(2, "b");
        WriteAll(1, "cd");
      },
      {.merge_stderr = true, .record_writes = true});
  // One entry for each write, whichever of the two outputs it went to: "cd" stays whole and "b"
  // keeps its place between the others.
  EXPECT_EQ(run.out_writes, (std::vector<std::string>{"a", "b", "cd"}));
  EXPECT_EQ(run.out, "abcd");
}

TEST(ChildRun, StopsAChildThatHangsOrFloods) {
  const ChildResult hung = RunChild(
      [] {
        WriteAll(1, "before");
        // Far longer than the 200 ms allowed, so the child can end in time only by being stopped.
        std::this_thread::sleep_for(std::chrono::seconds(60));
      },
      {.timeout = std::chrono::milliseconds(200)});
  EXPECT_TRUE(hung.timed_out);
  EXPECT_EQ(hung.ExitCode(), kChildHung);
  EXPECT_EQ(hung.out, "before");

  const ChildResult flood = RunChild(
      [] {
        for (;;) WriteAll(1, std::string(4096, 'y'));
      },
      {.output_limit = 64 * 1024});
  EXPECT_TRUE(flood.flooded);
  EXPECT_FALSE(flood.timed_out);
  EXPECT_EQ(flood.ExitCode(), kChildHung);
  // The limit is 65536 bytes, sixteen of the child's writes. The output that went over it is kept,
  // hence greater and not equal.
  EXPECT_GT(flood.out.size(), 64u * 1024);
}

TEST(ChildRun, ProgramRunsInItsDirectoryWithItsArguments) {
  // After the script, sh -c takes the next word as $0, so "arg" is what $1 prints.
  const ChildResult run = RunExecutable(
      "/bin/sh", {"sh", "-c", "pwd; echo \"$1\"; exit 4", "sh", "arg"}, {.dir = "/tmp"});
  EXPECT_EQ(run.ExitCode(), 4);
  EXPECT_EQ(run.out, "/tmp\narg\n");
}

TEST(ChildRun, SeesAProcessStopAndGoOn) {
  if (!CanSeeProcessStates()) GTEST_SKIP() << "no /proc to see a stop in";
  const pid_t pid = SpawnChild(
      [] {
        raise(SIGSTOP);
        return 5;
      },
      -1, -1, -1);
  ASSERT_GT(pid, 0);
  // The stop must be seen before SIGCONT is sent: a SIGCONT that came first would be lost, and the
  // child would then stop with nobody to wake it.
  EXPECT_TRUE(WaitUntil([pid] { return ProcessState(pid) == 'T'; }));
  kill(pid, SIGCONT);
  EXPECT_EQ(WaitForChild(pid), 5);
  // An ended child keeps its /proc entry until it is waited for, so this holds only after
  // WaitForChild.
  EXPECT_EQ(ProcessState(pid), std::nullopt) << "gone once reaped";
  EXPECT_FALSE(WaitUntil([] { return false; }, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace cardfile
