// The console sink: the standard one reaches descriptors 0, 1 and 2 only
// through the system-call table, call for call; one of the caller's takes
// everything instead, the fatal report included, and no system call is made.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/Console.h"
#include "cardfile/ConsoleSink.h"
#include "cardfile/FatalStop.h"
#include "cardfile/Frame.h"
#include "frame/SystemCalls.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"

namespace cardfile {
namespace {

using testsupport::ChildOptions;
using testsupport::RunChild;
using testsupport::WriteAll;
using namespace std::string_literals;

// Each write of the child apart, its input at its end at once.
const ChildOptions kWriteByWrite{.input = "", .record_writes = true};

// Every call that reaches the table, as "write 1 a" or "read 0", and what
// the fake calls answer.
struct CallLog {
  std::vector<std::string> calls;
  std::string input;
  std::size_t input_read = 0;
  int interrupt_reads = 0;   // reads that fail with EINTR before any byte
  int interrupt_writes = 0;  // writes that fail with EINTR before any byte
  int fail_writes_errno = 0;
  std::size_t most_per_write = 1024;
};

CallLog g_log;

long FakeRead(int fd, void* buffer, std::size_t count) {
  g_log.calls.push_back("read " + std::to_string(fd));
  if (g_log.interrupt_reads > 0) {
    --g_log.interrupt_reads;
    errno = EINTR;
    return -1;
  }
  if (count == 0 || g_log.input_read >= g_log.input.size()) return 0;
  static_cast<char*>(buffer)[0] = g_log.input[g_log.input_read++];
  return 1;
}

long FakeWrite(int fd, const void* buffer, std::size_t count) {
  const std::string bytes(static_cast<const char*>(buffer), count);
  if (g_log.interrupt_writes > 0) {
    --g_log.interrupt_writes;
    g_log.calls.push_back("write " + std::to_string(fd) + " EINTR");
    errno = EINTR;
    return -1;
  }
  if (g_log.fail_writes_errno != 0) {
    g_log.calls.push_back("write " + std::to_string(fd) + " failed");
    errno = g_log.fail_writes_errno;
    return -1;
  }
  const std::size_t taken = std::min(count, g_log.most_per_write);
  g_log.calls.push_back("write " + std::to_string(fd) + " " + bytes.substr(0, taken));
  return static_cast<long>(taken);
}

// Fake reads and writes for one test; every other call is the real one.
class FakeCalls final {
 public:
  FakeCalls() {
    g_log = {};
    SystemCalls calls = PosixSystemCalls();
    calls.read = FakeRead;
    calls.write = FakeWrite;
    previous_ = SetSystemCallsForTesting(calls);
  }
  ~FakeCalls() { SetSystemCallsForTesting(previous_); }
  FakeCalls(const FakeCalls&) = delete;
  FakeCalls& operator=(const FakeCalls&) = delete;

 private:
  SystemCalls previous_{};
};

// Console text waits for its line end, a diagnostic or a read; then it goes
// in one call, in its place among the diagnostics and the reads.
TEST(StandardSink, HeldTextGoesOutBeforeEachDiagnosticAndEachRead) {
  const FakeCalls fake;
  g_log.input = "xy\n";
  g_log.interrupt_reads = 1;
  char line[4] = {'*', '*', '*', '*'};
  WriteText("a\f");
  WriteDiagnostic("oops!\0tail"s);
  EndDiagnosticLine();
  WriteSigned(-5, 3);
  ReadLine(line);
  const std::vector<std::string> expected = {
      "write 1 a\x1b[2J", "write 2 oops!", "write 2 \r\n", "write 1  -5", "read 0",
      "read 0",           "write 1 x",     "read 0",       "write 1 y",   "read 0"};
  EXPECT_EQ(g_log.calls, expected);
  EXPECT_EQ(std::string(line, sizeof line), "xy\0*"s);
}

TEST(StandardSink, ContinuesInterruptedAndShortWrites) {
  const FakeCalls fake;
  g_log.interrupt_writes = 1;
  g_log.most_per_write = 1;
  WriteText("\f");
  WriteDiagnostic("ab");
  const std::vector<std::string> expected = {"write 1 EINTR", "write 1 \x1b", "write 1 [",
                                             "write 1 2",     "write 1 J",    "write 2 a",
                                             "write 2 b"};
  EXPECT_EQ(g_log.calls, expected);
}

TEST(StandardSink, DropsWhatCannotBeWrittenAndGoesOn) {
  const FakeCalls fake;
  g_log.fail_writes_errno = EIO;
  WriteText("ab");
  WriteDiagnostic("lost");
  const std::vector<std::string> expected = {"write 1 failed", "write 2 failed"};
  EXPECT_EQ(g_log.calls, expected);
}

TEST(StandardSink, WritesEachLineInOneCall) {
  const FakeCalls fake;
  WriteLine("one");
  WriteText("two");
  WriteUnsigned(2, 2);
  EndLine();
  WriteText("held");
  FlushConsole();
  FlushConsole();  // nothing left
  const std::vector<std::string> expected = {"write 1 one\r\n", "write 1 two 2\r\n",
                                             "write 1 held"};
  EXPECT_EQ(g_log.calls, expected);
}

// A sink of the test's own, with input from a text.
class ListSink final : public ConsoleSink {
 public:
  explicit ListSink(std::string input = {}) : input_(std::move(input)) {}
  void WriteConsoleText(std::string_view bytes) override {
    writes.push_back("out " + std::string(bytes));
  }
  void WriteDiagnosticText(std::string_view bytes) override {
    writes.push_back("err " + std::string(bytes));
  }
  bool ReadConsoleByte(char& byte) override {
    writes.emplace_back("read");
    if (read_ >= input_.size()) return false;
    byte = input_[read_++];
    return true;
  }
  std::vector<std::string> writes;

 private:
  std::string input_;
  std::size_t read_ = 0;
};

TEST(CallersSink, TakesAllOutputAndGivesInputWithoutASystemCall) {
  const FakeCalls fake;
  ListSink sink("a\bb\x1e");
  char line[3] = {'*', '*', '*'};
  {
    const ConsoleSinkScope scope(sink);
    WriteLine("hi");
    WriteDiagnostic("Unable to load!");
    WriteUnsigned(7, 2);
    ReadLine(line);
  }
  const std::vector<std::string> expected = {
      "out h", "out i", "out \r\n", "err Unable to load!", "out  ", "out 7",
      "read",  "out a", "read",     "out \b \b",           "read",  "out b",
      "read"};
  EXPECT_EQ(sink.writes, expected);
  EXPECT_EQ(std::string(line, sizeof line), "b\0*"s);
  EXPECT_EQ(g_log.calls, std::vector<std::string>{});
}

TEST(CallersSink, InstallingReturnsThePreviousAndNullptrPutsBackTheStandard) {
  ListSink first;
  ListSink second;
  EXPECT_EQ(&CurrentConsoleSink(), &StandardConsoleSink());
  EXPECT_EQ(InstallConsoleSink(&first), &StandardConsoleSink());
  {
    const ConsoleSinkScope scope(second);
    EXPECT_EQ(&CurrentConsoleSink(), &second);
  }
  EXPECT_EQ(&CurrentConsoleSink(), &first);
  EXPECT_EQ(InstallConsoleSink(nullptr), &first);
  EXPECT_EQ(&CurrentConsoleSink(), &StandardConsoleSink());
}

// Puts what reaches the sink on descriptor 1, marked, so that a child can
// show it and that nothing went to descriptor 2.
class MarkingSink final : public ConsoleSink {
 public:
  void WriteConsoleText(std::string_view bytes) override {
    WriteAll(1, "out:" + std::string(bytes));
  }
  void WriteDiagnosticText(std::string_view bytes) override {
    WriteAll(1, "err:" + std::string(bytes));
  }
  bool ReadConsoleByte(char&) override { return false; }
};

TEST(CallersSink, TakesTheFatalReport) {
  const auto result = RunChild(
      [] {
        static MarkingSink sink;
        InstallConsoleSink(&sink);
        WriteDiagnostic("Storage: --- allocerr");
        FatalStop("Storage", kHalted, 270);
      },
      kWriteByWrite);
  EXPECT_EQ(result.ExitCode(), kExitFatal);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind("err:Storage: --- allocerr"
                             "err:\r\n--- HALTED\r\nModule Storage, Line 0270\r\nPC Adrs = ",
                             0),
            0u)
      << result.out;
  EXPECT_EQ(result.out_writes.size(), 2u) << "the report is one write";
}

TEST(CallersSink, ReadLineAtTheEndOfItsInputEndsTheProgram) {
  const auto result = RunChild(
      [] {
        static MarkingSink sink;
        InstallConsoleSink(&sink);
        char line[4];
        ReadLine(line);
        WriteAll(2, "returned");
      },
      {.input = "input the sink hides", .record_writes = true});
  EXPECT_EQ(result.ExitCode(), kExitInterrupted);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

volatile int g_divisor = 0;

[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) int DivideByZero() {
  return 100 / g_divisor;
}

// The fault routine cannot know whether a sink is safe inside it.
TEST(CallersSink, DoesNotTakeTheReportOfAFault) {
  const auto result = RunChild(
      [] {
        static MarkingSink sink;
        StartFrame();
        InstallConsoleSink(&sink);
        WriteAll(1, std::to_string(DivideByZero()));
      },
      kWriteByWrite);
  EXPECT_EQ(result.ExitCode(), kExitFatal);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("\r\n--- arithmetic overflow\r\nModule test\r\n", 0), 0u)
      << result.err;
}

}  // namespace
}  // namespace cardfile
