// The frame on a real terminal: a small program on the frame runs on a
// pseudo-terminal that the test opens itself, so the terminal's modes, its
// erase and kill keys, the interrupt key and the restored settings can all be
// watched from the other side.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/Console.h"
#include "cardfile/Frame.h"
#include "tests/support/ChildRun.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

using testsupport::CanSeeProcessStates;
using testsupport::ProcessState;
using testsupport::PseudoTerminal;
using testsupport::TempDir;
using testsupport::WaitUntil;

constexpr std::string_view kPrompt = "Prompt: ";

// The frame's little program on the terminal, with mode as its argument.
void StartEcho(PseudoTerminal& pty, const std::string& mode = "") {
  pty.Start(FRAME_ECHO_PROGRAM, {FRAME_ECHO_PROGRAM, mode});
}

void ExpectSameSettings(const termios& before, const termios& after) {
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  for (std::size_t i = 0; i < NCCS; ++i) EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "c_cc " << i;
}

TEST(Terminal, ReadsInRawModeWithoutTerminalEcho) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Settings();
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  ASSERT_NE(before.c_lflag & ECHO, 0u);

  StartEcho(pty);
  ASSERT_TRUE(pty.WaitForOutputEnding(kPrompt)) << pty.output();
  const termios waiting = pty.Settings();
  EXPECT_EQ(waiting.c_lflag & ICANON, 0u);
  EXPECT_EQ(waiting.c_lflag & ECHO, 0u);
  EXPECT_NE(waiting.c_lflag & ISIG, 0u) << "the interrupt key must still raise a signal";
  EXPECT_EQ(waiting.c_cc[VMIN], 1);
  EXPECT_EQ(waiting.c_cc[VTIME], 0);

  // One key at a time: each shows exactly once, as soon as it is typed.
  for (const char key : std::string_view("hey")) {
    pty.Type({&key, 1});
    ASSERT_TRUE(pty.WaitForOutputEnding({&key, 1})) << pty.output();
  }
  pty.Type("\r");
  EXPECT_EQ(pty.WaitForExit(), kExitNormal);
  EXPECT_EQ(pty.output(), "Prompt: hey\r\nGot: hey\r\n");
  ExpectSameSettings(before, pty.Settings());
}

struct EditCase {
  const char* name;
  cc_t erase;
  cc_t kill;
  std::string keys;
  std::string output;     // everything the program wrote
  const char* mode = "";  // the echo program's argument
};

// Names the row instead of dumping its bytes.
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<EditCase>& EditCases() {
  static const std::vector<EditCase> cases = {
      // Enter writes nothing: the line end after the text is the program's.
      {"EnterWritesNothing", 0177, 025, "abc\r", "Prompt: abc\r\nGot: abc\r\n"},
      {"EraseKeyErasesOne", 0177, 025,
       "abX\x7f"
       "c\r",
       "Prompt: abX\b \bc\r\nGot: abc\r\n"},
      {"KillKeyErasesLine", 0177, 025, "abc\x15xy\r",
       "Prompt: abc\b \b\b \b\b \bxy\r\nGot: xy\r\n"},
      {"TerminalsOwnKeys", '#', '@', "ab#c@xy\r", "Prompt: ab\b \bc\b \b\b \bxy\r\nGot: xy\r\n"},
      {"FullLineEchoesOnlyWhatFits", 0177, 025, "ABCDEFGHIJKLMNOPQRSTUVWXY\r",
       "Prompt: ABCDEFGHIJKLMNOPQRST\r\nGot: ABCDEFGHIJKLMNOPQRST\r\n"},
      // A raw ESC would start a control sequence on the screen.
      {"EscapeEmptiesLine", 0177, 025, "ab\x1b", "Prompt: ab\b \b\b \b\r\nGot: \r\n"},
      {"CursorAndFunctionKeysAreIgnored", 0177, 025, "ab\x1b[D\x1bOP\x1b[15~\x1b[1;5Cc\r",
       "Prompt: abc\r\nGot: abc\r\n"},
      // What shows an ESC to be lone starts the next line.
      {"EscapeAndAKeyAtOnce", 0177, 025, "ab\x1bxy\r",
       "Prompt: ab\b \b\b \b\r\nGot: \r\nPrompt: xy\r\nGot: xy\r\n", "two"},
      {"EndOfFileKeyInsideLineIsTyped", 0177, 025,
       "a\x04"
       "b\r",
       "Prompt: a\x04"
       "b\r\nGot: a\x04"
       "b\r\n"},
  };
  return cases;
}

class TerminalEditing : public ::testing::TestWithParam<EditCase> {};

TEST_P(TerminalEditing, EchoesAndStores) {
  const EditCase& c = GetParam();
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  pty.Configure([&c](termios& t) {
    t.c_cc[VERASE] = c.erase;
    t.c_cc[VKILL] = c.kill;
  });
  const termios before = pty.Settings();
  StartEcho(pty, c.mode);
  // Keys typed before the program is in raw mode would be edited by the
  // terminal itself.
  ASSERT_TRUE(pty.WaitForOutputEnding(kPrompt)) << pty.output();
  pty.Type(c.keys);
  EXPECT_EQ(pty.WaitForExit(), kExitNormal);
  EXPECT_EQ(pty.output(), c.output);
  ExpectSameSettings(before, pty.Settings());
}

INSTANTIATE_TEST_SUITE_P(Frame, TerminalEditing, ::testing::ValuesIn(EditCases()),
                         [](const auto& row) { return std::string(row.param.name); });

struct EndCase {
  const char* name;
  std::function<void(PseudoTerminal&)> interrupt;
  std::string_view shown;  // after the typed keys
};

// Names the row instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<EndCase>& EndCases() {
  static const std::vector<EndCase> cases = {
      {"InterruptKey", [](PseudoTerminal& pty) { pty.Type("\x03"); }, "^C\r\n"},
      // The shell's prompt gets a line of its own after these too.
      {"Terminate", [](PseudoTerminal& pty) { kill(pty.pid(), SIGTERM); }, "\r\n"},
      {"HangUp", [](PseudoTerminal& pty) { kill(pty.pid(), SIGHUP); }, "\r\n"},
  };
  return cases;
}

class TerminalInterrupt : public ::testing::TestWithParam<EndCase> {};

TEST_P(TerminalInterrupt, AtPromptEndsWithSixAndRestoresTerminal) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Settings();
  StartEcho(pty);
  ASSERT_TRUE(pty.WaitForOutputEnding(kPrompt)) << pty.output();
  pty.Type("ab");
  ASSERT_TRUE(pty.WaitForOutputEnding("ab")) << pty.output();
  GetParam().interrupt(pty);
  EXPECT_EQ(pty.WaitForExit(), kExitInterrupted);
  EXPECT_EQ(pty.output(), "Prompt: ab" + std::string(GetParam().shown));
  ExpectSameSettings(before, pty.Settings());
}

INSTANTIATE_TEST_SUITE_P(Frame, TerminalInterrupt, ::testing::ValuesIn(EndCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Every way out of the program, as a user at the terminal meets it: what the
// terminal shows, how the program ends, and the terminal's settings after it
// as they were before.
struct WayOutCase {
  const char* name;
  const char* mode;   // the echo program's argument
  std::string typed;  // at the prompt, before the way out
  std::function<void(PseudoTerminal&)> leave;
  std::string shown;  // after the typed keys
  int exit_code;      // minus the signal that ended it
};

// Names the row instead of dumping its bytes.
void PrintTo(const WayOutCase& c, std::ostream* os) {
  *os << c.name;
}

void TypeKey(PseudoTerminal& pty, int index) {
  const char key = static_cast<char>(pty.Settings().c_cc[index]);
  pty.Type({&key, 1});
}

const std::vector<WayOutCase>& WayOutCases() {
  static const std::vector<WayOutCase> cases = {
      {"QuitKey", "", "ab", [](PseudoTerminal& pty) { TypeKey(pty, VQUIT); }, "", -SIGQUIT},
      {"Abort", "abort", "ab", [](PseudoTerminal& pty) { pty.Type("\r"); }, "\r\n", -SIGABRT},
      {"OtherEndingSignal", "", "ab", [](PseudoTerminal& pty) { kill(pty.pid(), SIGUSR1); }, "",
       -SIGUSR1},
      // exit() from outside the frame passes none of its own ends.
      {"ExitCall", "exit", "ab", [](PseudoTerminal& pty) { pty.Type("\r"); }, "\r\nGot: ab\r\n", 3},
      // The end-of-file key ends the input as the end of a pipe does, and
      // the shell's prompt gets a line of its own.
      {"EndOfFileKeyOnEmptyLine", "", "", [](PseudoTerminal& pty) { TypeKey(pty, VEOF); }, "\r\n",
       kExitInterrupted},
      {"EndOfFileKeyAfterErasing", "", "ab",
       [](PseudoTerminal& pty) {
         pty.Type("\x7f\x7f");
         TypeKey(pty, VEOF);
       },
       "\b \b\b \b\r\n", kExitInterrupted},
  };
  return cases;
}

class TerminalWayOut : public ::testing::TestWithParam<WayOutCase> {};

TEST_P(TerminalWayOut, LeavesTheTerminalAsItWas) {
  const WayOutCase& c = GetParam();
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Settings();
  StartEcho(pty, c.mode);
  ASSERT_TRUE(pty.WaitForOutputEnding(kPrompt)) << pty.output();
  pty.Type(c.typed);
  ASSERT_TRUE(pty.WaitForOutputEnding(std::string(kPrompt) + c.typed)) << pty.output();
  c.leave(pty);
  EXPECT_EQ(pty.WaitForExit(), c.exit_code);
  EXPECT_EQ(pty.output(), std::string(kPrompt) + c.typed + c.shown);
  ExpectSameSettings(before, pty.Settings());
}

INSTANTIATE_TEST_SUITE_P(Frame, TerminalWayOut, ::testing::ValuesIn(WayOutCases()),
                         [](const auto& row) { return std::string(row.param.name); });

bool Stopped(pid_t pid) {
  return ProcessState(pid) == 'T';
}

// The stop key under a shell with job control: the terminal is the shell's
// while the program is stopped, and the program's again once it goes on.
TEST(TerminalStop, GivesTheTerminalBackWhileStoppedAndTakesItAgainOnContinue) {
  if (!CanSeeProcessStates()) GTEST_SKIP() << "no /proc to see a stop in";
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Settings();
  const TempDir dir;
  const std::string pid_file = (dir / "job").string();
  pty.Start(JOB_SHELL_PROGRAM, {JOB_SHELL_PROGRAM, pid_file, FRAME_ECHO_PROGRAM});
  ASSERT_TRUE(pty.WaitForOutputEnding(kPrompt)) << pty.output();
  pid_t job = 0;
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream in(pid_file);
    return static_cast<bool>(in >> job);
  }));
  pty.Type("ab");
  ASSERT_TRUE(pty.WaitForOutputEnding("ab")) << pty.output();
  const termios program = pty.Settings();
  ASSERT_EQ(program.c_lflag & (ICANON | ECHO), 0u);

  TypeKey(pty, VSUSP);
  ASSERT_TRUE(WaitUntil([&] { return Stopped(job); })) << "not stopped";
  ExpectSameSettings(before, pty.Settings());

  kill(job, SIGCONT);
  ASSERT_TRUE(WaitUntil([&] { return !Stopped(job); })) << "not continued";
  ASSERT_TRUE(WaitUntil([&] { return (pty.Settings().c_lflag & ICANON) == 0; }));
  ExpectSameSettings(program, pty.Settings());

  // The line so far is shown again, where the shell may have written over
  // it, and goes on where it was, every key echoed once, by the program.
  ASSERT_TRUE(pty.WaitForOutputEnding("Prompt: ab\rPrompt: ab")) << pty.output();
  pty.Type("cd\r");
  EXPECT_EQ(pty.WaitForExit(), kExitNormal);
  EXPECT_EQ(pty.output(), "Prompt: ab\rPrompt: abcd\r\nGot: abcd\r\n");
  ExpectSameSettings(before, pty.Settings());
  if (ProcessState(job)) kill(job, SIGKILL);
}

}  // namespace
}  // namespace cardfile
