// The keys that only a terminal has, in the real program: ESC empties a name
// without a raw ESC on the screen, the sequences of cursor keys are dropped,
// and the end-of-file key at a prompt ends the input. What the screen shows,
// what the card files hold, the exit status and the terminal's settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "tests/e2e/Dialogue.h"
#include "tests/e2e/ProgramRun.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::CreationReport;
using testsupport::EntriesOf;
using testsupport::FileMatchesImage;
using testsupport::FirstPrompt;
using testsupport::kFirstHandle;
using testsupport::kRubout;
using testsupport::SameSettings;
using testsupport::TempDir;
using testsupport::TerminalSession;
using testsupport::TodayDateWord;
using testsupport::Visible;

using namespace std::string_literals;

std::string KeyOf(const TerminalSession& session, int index) {
  return std::string(1, static_cast<char>(session.before().c_cc[index]));
}

void TypeAndExpect(TerminalSession& session, std::string_view keys, std::string_view shown,
                   std::string& expected) {
  session.Type(keys);
  expected += shown;
  ASSERT_TRUE(session.WaitForOutput(expected)) << Visible(session.output());
}

TEST(ProgramKeys, EscapeEmptiesTheNameAndCursorKeysAreDropped) {
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  TerminalSession session(dir.path());
  std::string expected = FirstPrompt();
  ASSERT_TRUE(session.WaitForOutput(expected)) << Visible(session.output());

  TypeAndExpect(session, "Hall", "Hall", expected);
  TypeAndExpect(session, "\x1b",
                kRubout + kRubout + kRubout + kRubout + "\r\nMessage Filename: ", expected);
  TypeAndExpect(session, "\x1b[A\x1bOBh.msg\x1b[D\r",
                "h.msg\r\n" + CreationReport("h.msg", kFirstHandle), expected);
  // A key echoed shows the program reading the first message, the room card
  // written: an interrupt before that, in the wait for the room file's lock,
  // would rightly end it before the card.
  TypeAndExpect(session, "o", "o", expected);
  TypeAndExpect(session, KeyOf(session, VINTR), "^C\r\n", expected);
  EXPECT_EQ(session.WaitForExit(), 6);
  EXPECT_EQ(session.output(), expected) << Visible(session.output());
  EXPECT_TRUE(SameSettings(session.Current(), session.before()));

  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  // The name field keeps what the line left behind its NUL: the ESC too.
  EXPECT_TRUE(
      FileMatchesImage(dir / "flr-room.tst", CardImage(today).AddRoom("\0all\x1b"s, "h.msg")));
  EXPECT_TRUE(FileMatchesImage(dir / "h.msg", CardImage(today)));
  EXPECT_EQ(EntriesOf(dir.path()), (std::set<std::string>{"flr-room.tst", "h.msg"}));
}

TEST(ProgramKeys, EndOfFileKeyAtAPromptEndsTheInput) {
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  TerminalSession session(dir.path());
  std::string expected = FirstPrompt();
  ASSERT_TRUE(session.WaitForOutput(expected)) << Visible(session.output());

  // Inside a line the key is typed like any other.
  const std::string eof = KeyOf(session, VEOF);
  TypeAndExpect(session, "H" + eof + "all\r", "H" + eof + "all\r\nMessage Filename: ", expected);
  TypeAndExpect(session, eof, "\r\n", expected);
  EXPECT_EQ(session.WaitForExit(), 6);
  EXPECT_EQ(session.output(), expected) << Visible(session.output());
  EXPECT_TRUE(SameSettings(session.Current(), session.before()));

  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  EXPECT_TRUE(FileMatchesImage(dir / "flr-room.tst", CardImage(today)));
  EXPECT_EQ(EntriesOf(dir.path()), (std::set<std::string>{"flr-room.tst"}));
}

}  // namespace
}  // namespace cardfile
