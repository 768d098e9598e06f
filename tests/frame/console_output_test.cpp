// What the console writes: the character mapping, text up to its NUL, line
// ends, decimal numbers, and the diagnostic channel, byte for byte and write
// for write.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/Console.h"
#include "cardfile/FatalStop.h"
#include "cardfile/Frame.h"
#include "tests/support/ChildRun.h"

namespace cardfile {
namespace {

using testsupport::RunChild;

// Each write of the child apart, its input at its end at once.
const testsupport::ChildOptions kWriteByWrite{.input = "", .record_writes = true};
using namespace std::string_literals;

struct OutputCase {
  const char* name;
  std::function<void()> write;
  std::string expected;
};

// Names the row instead of dumping its bytes.
void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

// A field of 21 characters that holds no NUL.
constexpr char kFullField[21] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K',
                                 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U'};
constexpr char kEmptyField[21] = {'\0', 'X', 'Y'};

const std::vector<OutputCase>& OutputCases() {
  static const std::vector<OutputCase> cases = {
      {"LineEndCode", [] { WriteText("\x1e"); }, "\r\n"},
      {"FormFeed", [] { WriteText("\f"); }, "\x1b[2J"},
      {"Delete", [] { WriteText("\x7f"); }, "\b \b"},
      {"PlainAndOtherControls", [] { WriteText("a\r\n\b\x1b\t~"); }, "a\r\n\b\x1b\t~"},
      {"HighCharacter", [] { WriteText("\xe9"); }, "\xe9"},
      {"StopsAtNul", [] { WriteText("ab\0\fcd"s); }, "ab"},
      {"FullFieldWithoutNul",
       [] {
         WriteText({kFullField, sizeof kFullField});
       },
       "ABCDEFGHIJKLMNOPQRSTU"},
      {"FieldStartingWithNul",
       [] {
         WriteText({kEmptyField, sizeof kEmptyField});
       },
       ""},
      {"EndLine", [] { EndLine(); }, "\r\n"},
      {"WriteLine", [] { WriteLine("x\x7f"); }, "x\b \b\r\n"},
      {"WriteLineStopsAtNul", [] { WriteLine("ab\0cd"s); }, "ab\r\n"},
      {"Unsigned7Width2", [] { WriteUnsigned(7, 2); }, " 7"},
      {"Unsigned95Width2", [] { WriteUnsigned(95, 2); }, "95"},
      {"Unsigned105Width2", [] { WriteUnsigned(105, 2); }, "105"},
      {"Unsigned3Width2", [] { WriteUnsigned(3, 2); }, " 3"},
      {"UnsignedZeroWidth0", [] { WriteUnsigned(0, 0); }, "0"},
      {"UnsignedZeroWidth3", [] { WriteUnsigned(0, 3); }, "  0"},
      {"UnsignedMaxWidth1", [] { WriteUnsigned(65535, 1); }, "65535"},
      {"UnsignedWideField", [] { WriteUnsigned(42, 7); }, "     42"},
      {"Signed5Width5", [] { WriteSigned(5, 5); }, "    5"},
      {"SignedMinus1Width5", [] { WriteSigned(-1, 5); }, "   -1"},
      {"SignedMinus1Width1", [] { WriteSigned(-1, 1); }, "-1"},
      {"SignedSmallestWidth0", [] { WriteSigned(-32768, 0); }, "-32768"},
      {"SignedSmallestWidth8", [] { WriteSigned(-32768, 8); }, "  -32768"},
      {"SignedLargestWidth2", [] { WriteSigned(32767, 2); }, "32767"},
      {"SignedZeroWidth2", [] { WriteSigned(0, 2); }, " 0"},
  };
  return cases;
}

class ConsoleOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ConsoleOutput, WritesExactly) {
  const auto result = RunChild(GetParam().write, kWriteByWrite);
  EXPECT_EQ(result.ExitCode(), 0);
  EXPECT_EQ(result.out, GetParam().expected);
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Frame, ConsoleOutput, ::testing::ValuesIn(OutputCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Console text goes in one write per line; a diagnostic first writes the
// text held back, so both keep their order on a shared terminal.
TEST(ConsoleWrites, OneWritePerLineAndBeforeEachDiagnostic) {
  const auto result = RunChild(
      [] {
        WriteText("ab\f");
        WriteDiagnostic("oops");
        WriteUnsigned(12, 3);
        EndLine();
      },
      kWriteByWrite);
  const std::vector<std::string> expected = {"ab\x1b[2J", " 12\r\n"};
  EXPECT_EQ(result.out_writes, expected);
  EXPECT_EQ(result.err_writes, std::vector<std::string>{"oops"});
}

TEST(Diagnostic, IsOneWriteWithoutNulOrLineEnd) {
  const auto result = RunChild(
      [] {
        WriteDiagnostic("Unable to load!\0tail"s);
        WriteDiagnostic("Second");
        EndDiagnosticLine();
      },
      kWriteByWrite);
  const std::vector<std::string> expected = {"Unable to load!", "Second", "\r\n"};
  EXPECT_EQ(result.err_writes, expected);
  EXPECT_EQ(result.out, "");
}

// Text held back for its line end reaches standard output on every way out,
// as it would have with one write per character.
TEST(HeldConsoleText, ReachesStandardOutputOnEveryWayOut) {
  const struct {
    const char* what;
    std::function<void()> end;
    int exit_code;
  } cases[] = {
      {"ExitProgram", [] { ExitProgram(kExitNormal); }, 0},
      {"exit()", [] { std::exit(4); }, 4},
      {"FatalStop", [] { FatalStop("test", kHalted, 0); }, kExitFatal},
      {"a divide fault", [] { raise(SIGFPE); }, kExitFatal},
      // Held until the next console operation, which ends the program.
      {"SIGTERM",
       [] {
         raise(SIGTERM);
         WriteText("never");
       },
       kExitInterrupted},
      {"a signal that ends the program itself", [] { raise(SIGUSR1); }, -SIGUSR1},
  };
  for (const auto& c : cases) {
    const auto result = RunChild(
        [&c] {
          StartFrame();
          WriteText("held");
          c.end();
        },
        kWriteByWrite);
    EXPECT_EQ(result.ExitCode(), c.exit_code) << c.what;
    EXPECT_EQ(result.out, "held") << c.what;
  }
}

TEST(ExitProgram, UsesLowEightBitsOfStatus) {
  EXPECT_EQ(RunChild([] { ExitProgram(3); }, kWriteByWrite).ExitCode(), 3);
  EXPECT_EQ(RunChild([] { ExitProgram(0x105); }, kWriteByWrite).ExitCode(), 5);
}

}  // namespace
}  // namespace cardfile
