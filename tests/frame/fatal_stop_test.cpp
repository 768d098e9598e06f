// The fatal report: its text for every code, the address it names, and the
// faults that lead to it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cardfile/Console.h"
#include "cardfile/FatalStop.h"
#include "cardfile/Frame.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/Sanitizers.h"

// Checks the fatal report at two levels. A table drives FormatFatalReport directly, so its text
// can be compared byte for byte with fixed offsets. The other tests run the real failure in a
// child process, because FatalStop ends the process: death tests match the exit code and the shape
// of standard error, while the RunChild tests read the address back out of the text and compare it
// with the function that failed. This symbol marks the image's start, the base for those
// comparisons.
extern "C" char __executable_start;  // provided by the linker

namespace cardfile {
namespace {

using testsupport::kAddressSanitizer;
using testsupport::RunChild;
using testsupport::WriteAll;

// Each write of the child apart, its input at its end at once.
const testsupport::ChildOptions kWriteByWrite{.input = "", .record_writes = true};

// The offset of address from the start of the executable image, as the fatal
// report gives code addresses.
std::uintptr_t ImageOffsetOf(std::uintptr_t address) {
  // Subtracting the base makes the result independent of where a position-independent executable
  // gets loaded.
  return address - reinterpret_cast<std::uintptr_t>(&__executable_start);
}

struct ReportCase {
  const char* name;
  const char* module;
  std::uint8_t code;
  // Zero leaves the ", Line" part out. Other values show their last four decimal digits,
  // zero-padded: 12 gives 0012, 65535 gives 5535 and 10000 gives 0000.
  std::uint16_t line;
  // Printed as two groups of four hex digits, high half first: 0xABCDEF becomes 00AB:CDEF.
  std::uintptr_t offset;
  std::string expected;
};

// Names the row instead of dumping its bytes.
void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<ReportCase>& ReportCases() {
  static const std::vector<ReportCase> cases = {
      {"StackOverflow", "test", 0, 0, 0x12345,
       "\r\n--- stack overflow\r\nModule test\r\nPC Adrs = 0001:2345\r\n"},
      {"ValueOutOfRange", "CardHead", 1, 12, 0,
       "\r\n--- value out of range\r\nModule CardHead, Line 0012\r\nPC Adrs = 0000:0000\r\n"},
      {"ArithmeticOverflow", "test", 2, 0, 0xABCDEF,
       "\r\n--- arithmetic overflow\r\nModule test\r\nPC Adrs = 00AB:CDEF\r\n"},
      {"FloatingPoint", "TimeDate", 3, 9999, 0xFFFFFFFF,
       "\r\n--- floating point error\r\nModule TimeDate, Line 9999\r\nPC Adrs = FFFF:FFFF\r\n"},
      {"FellThruEnd", "MsgCard", 4, 1, 0x10000,
       "\r\n--- function fell thru the end\r\nModule MsgCard, Line 0001\r\nPC Adrs = "
       "0001:0000\r\n"},
      {"HaltedInStorage", "Storage", 5, 270, 0x2A0,
       "\r\n--- HALTED\r\nModule Storage, Line 0270\r\nPC Adrs = 0000:02A0\r\n"},
      {"CaseOutOfRange", "RoomCard", 6, 65535, 0xBEEF,
       "\r\n--- CASE selector out of range\r\nModule RoomCard, Line 5535\r\nPC Adrs = "
       "0000:BEEF\r\n"},
      {"RuntimeError7", "FloorCard", 7, 0, 0x1,
       "\r\n--- runtime error # 00007\r\nModule FloorCard\r\nPC Adrs = 0000:0001\r\n"},
      {"RuntimeError9", "Objects", 9, 10000, 0x1,
       "\r\n--- runtime error # 00009\r\nModule Objects, Line 0000\r\nPC Adrs = 0000:0001\r\n"},
      {"RuntimeError255", "FirstCard", 255, 12345, 0x1,
       "\r\n--- runtime error # 00255\r\nModule FirstCard, Line 2345\r\nPC Adrs = 0000:0001\r\n"},
  };
  return cases;
}

class FatalReportText : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FatalReportText, IsExact) {
  const ReportCase& c = GetParam();
  const FatalReport report = FormatFatalReport(c.module, c.code, c.line, c.offset);
  // Building the string from text and size makes a wrong length fail as well, and needs no
  // terminating NUL.
  EXPECT_EQ(std::string(report.text, report.size), c.expected);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Frame, FatalReportText, ::testing::ValuesIn(ReportCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Only the shape is matched, since the real address changes with each build.
constexpr const char* kAddressPattern = "PC Adrs = [0-9A-F]{4}:[0-9A-F]{4}\r\n$";

std::string Anchored(const std::string& head) {
  // With both anchors the report must be all that reaches standard error. The head is used as a
  // regular expression, so special characters in it would need escaping.
  return "^" + head + kAddressPattern;
}

TEST(FatalStopDeathTest, WritesReportAndEndsWithSeven) {
  EXPECT_EXIT(FatalStop("Storage", kHalted, 270), ::testing::ExitedWithCode(kExitFatal),
              Anchored("\r\n--- HALTED\r\nModule Storage, Line 0270\r\n"));
}

TEST(FatalStopDeathTest, AfterStartFrameToo) {
  EXPECT_EXIT(
      {
        StartFrame();
        FatalStop("CardHead", 12, 0);
      },
      ::testing::ExitedWithCode(kExitFatal),
      Anchored("\r\n--- runtime error # 00012\r\nModule CardHead\r\n"));
}

// Reads back the address that a report names.
std::uintptr_t ReportedOffset(const std::string& report) {
  const auto at = report.find("PC Adrs = ");
  // The label takes 10 characters and the address 9 (four digits, a colon, four digits), hence 19.
  // A missing or cut-off address yields 0.
  if (at == std::string::npos || report.size() < at + 19) return 0;
  const auto high = std::stoul(report.substr(at + 10, 4), nullptr, 16);
  const auto low = std::stoul(report.substr(at + 15, 4), nullptr, 16);
  // For 0001:2345 this gives (1 << 16) | 0x2345 = 0x12345.
  return (high << 16) | low;
}

// How far into a function its failing instruction can lie, sanitizer
// instrumentation included.
constexpr std::uintptr_t kFunctionReach = 1024;

void ExpectAddressInside(const std::string& report, std::uintptr_t function) {
  // The report has room for eight hex digits, so the expected offset is cut to 32 bits too.
  const std::uintptr_t start = ImageOffsetOf(function) & 0xFFFFFFFF;
  const std::uintptr_t reported = ReportedOffset(report);
  EXPECT_GE(reported, start) << report;
  EXPECT_LE(reported, start + kFunctionReach) << report;
}

// Inlined, the call would lie in some other function and the reported address would miss this
// one's range.
[[gnu::noinline]] void StopFromHere() {
  FatalStop("test", kHalted, 0);
}

TEST(FatalStopAddress, NamesTheCallerAsImageOffset) {
  const auto result = RunChild(StopFromHere, kWriteByWrite);
  EXPECT_EQ(result.ExitCode(), kExitFatal);
  ExpectAddressInside(result.err, reinterpret_cast<std::uintptr_t>(&StopFromHere));
}

// Being volatile, it is loaded at run time, so the compiler can't see a constant zero divisor and
// drop the division.
volatile int g_divisor = 0;

// The sanitizer's own division check would catch this before the processor.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) int DivideByZero() {
  return 100 / g_divisor;
}

void DivideAfterStart() {
  StartFrame();
  // Writing the quotient keeps the division in use. Should it ever return, the output would break
  // the empty-output check in NamesTheDivision.
  WriteAll(1, std::to_string(DivideByZero()));
}

TEST(ArithmeticFaultDeathTest, ReportsArithmeticOverflow) {
  EXPECT_EXIT(DivideAfterStart(), ::testing::ExitedWithCode(kExitFatal),
              Anchored("\r\n--- arithmetic overflow\r\nModule test\r\n"));
}

TEST(ArithmeticFault, NamesTheDivision) {
  const auto result = RunChild(DivideAfterStart, kWriteByWrite);
  EXPECT_EQ(result.ExitCode(), kExitFatal);
  EXPECT_EQ(result.out, "");
  ExpectAddressInside(result.err, reinterpret_cast<std::uintptr_t>(&DivideByZero));
}

// Stays false; the volatile read keeps the compiler from concluding that Recurse never ends.
volatile bool g_stop_recursing = false;

[[gnu::noinline]] int Recurse(int depth) {
  // Takes at least 512 bytes of stack per call, so 4 MiB is used up within 8192 levels.
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (g_stop_recursing) return 0;
  // The addition after the call keeps it from being a tail call, which could become a loop that
  // uses no more stack.
  return Recurse(depth + 1) + frame[0];
}

TEST(StackOverflowDeathTest, ReportsCodeZero) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reports stack overflows itself";
  // The lowered limit applies to the death test's child alone, and only the soft limit changes.
  EXPECT_EXIT(
      {
        // A known limit, so the overflow comes soon whatever the caller set.
        rlimit limit{};
        getrlimit(RLIMIT_STACK, &limit);
        limit.rlim_cur = 4 << 20;
        setrlimit(RLIMIT_STACK, &limit);
        StartFrame();
        WriteAll(1, std::to_string(Recurse(0)));
      },
      ::testing::ExitedWithCode(kExitFatal), Anchored("\r\n--- stack overflow\r\nModule test\r\n"));
}

}  // namespace
}  // namespace cardfile
