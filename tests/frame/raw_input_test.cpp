// The frame on a real terminal: a small program on the frame runs on a
// pseudo-terminal that the test opens itself, so the terminal's modes, its
// erase and kill keys, the interrupt key and the restored settings can all be
// watched from the other side.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/Console.h"
#include "tests/support/ChildRun.h"

namespace cardfile {
namespace {

using testsupport::PseudoTerminal;

constexpr std::string_view kPrompt = "Prompt: ";

// The frame's little program, on the terminal.
void StartEcho(PseudoTerminal& pty) {
  pty.Start(FRAME_ECHO_PROGRAM, {FRAME_ECHO_PROGRAM});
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
  std::string output;  // everything the program wrote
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
      {"EscapeEmptiesLine", 0177, 025, "ab\x1b", "Prompt: ab\x1b\b \b\b \b\b \b\r\nGot: \r\n"},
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
  StartEcho(pty);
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
};

// Names the row instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<EndCase>& EndCases() {
  static const std::vector<EndCase> cases = {
      {"InterruptKey", [](PseudoTerminal& pty) { pty.Type("\x03"); }},
      {"Terminate", [](PseudoTerminal& pty) { kill(pty.pid(), SIGTERM); }},
      {"HangUp", [](PseudoTerminal& pty) { kill(pty.pid(), SIGHUP); }},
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
  EXPECT_EQ(pty.output(), "Prompt: ab");
  ExpectSameSettings(before, pty.Settings());
}

INSTANTIATE_TEST_SUITE_P(Frame, TerminalInterrupt, ::testing::ValuesIn(EndCases()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace cardfile
