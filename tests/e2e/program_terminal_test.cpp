// The program on a terminal, typed at key by key: it takes the terminal out
// of line mode, echoes every key once itself, knows the terminal's erase and
// kill keys, and gives the terminal back as it found it however it ends.
#include <gtest/gtest.h>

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
using testsupport::Listing;
using testsupport::RoomLines;
using testsupport::SameSettings;
using testsupport::ShownDate;
using testsupport::StandardRooms;
using testsupport::TempDir;
using testsupport::TerminalSession;
using testsupport::TodayDateWord;
using testsupport::Visible;

using namespace std::string_literals;

// Types one key and expects the echo, and nothing else, right after it.
void TypeKey(TerminalSession& session, char key, std::string_view echo, std::string& expected) {
  // `expected` holds the whole screen since the program started, not just this key's echo, so a
  // stray character after any earlier key makes this wait or a later one fail.
  session.Type(std::string(1, key));
  expected += echo;
  ASSERT_TRUE(session.WaitForOutput(expected)) << Visible(session.output());
}

// Types a line and waits for what the program writes up to its next read.
void TypeLine(TerminalSession& session, std::string_view line, std::string_view answer,
              std::string& expected) {
  // Enter sends CR on a terminal, not LF. The line itself is added to `expected` as its own echo,
  // so this helper suits only lines without editing keys; those go through TypeKey with their echo
  // spelled out.
  session.Type(std::string(line) + "\r");
  expected += line;
  expected += answer;
  ASSERT_TRUE(session.WaitForOutput(expected)) << Visible(session.output());
}

TEST(ProgramTerminal, CompleteRunEchoesEveryKeyOnce) {
  TempDir dir;
  // Read before the program starts and again after it exits: only if both agree is this surely the
  // date in the listing and on the cards.
  const std::uint16_t today = TodayDateWord();
  TerminalSession session(dir.path());
  std::string expected = FirstPrompt();
  ASSERT_TRUE(session.WaitForOutput(expected)) << Visible(session.output());

  // The program, not the terminal, echoes, and it reads keys, not lines.
  const termios raw = session.Current();
  EXPECT_EQ(raw.c_lflag & ICANON, 0u);
  EXPECT_EQ(raw.c_lflag & ECHO, 0u);

  // Taken from the settings saved before the program changed them, so the test types whatever
  // erase and kill keys this terminal has.
  const char erase = static_cast<char>(session.before().c_cc[VERASE]);
  const char kill = static_cast<char>(session.before().c_cc[VKILL]);
  // H, x, erase, a, l, l leaves "Hall": the rubout takes back the x, and the room card checked at
  // the end must hold the edited name.
  for (const auto& [key, echo] :
       {std::pair{'H', "H"s}, std::pair{'x', "x"s}, std::pair{erase, kRubout}, std::pair{'a', "a"s},
        std::pair{'l', "l"s}, std::pair{'l', "l"s}}) {
    TypeKey(session, key, echo, expected);
  }
  // Enter itself shows nothing: the line end is the program's own.
  session.Type("\r");
  expected += "\r\nMessage Filename: ";
  ASSERT_TRUE(session.WaitForOutput(expected)) << Visible(session.output());

  // The kill key rubs out both z's at once. "h.msg" typed next is longer than the two killed
  // characters, so nothing of them can remain behind the stored file name.
  for (const auto& [key, echo] :
       {std::pair{'z', "z"s}, std::pair{'z', "z"s}, std::pair{kill, kRubout + kRubout}}) {
    TypeKey(session, key, echo, expected);
  }
  TypeLine(session, "h.msg", "\r\n" + CreationReport("h.msg", kFirstHandle), expected);
  TypeLine(session, "one", "", expected);
  TypeLine(session, "two", "", expected);
  TypeLine(session, "three", "Name of Room: ", expected);
  // Room 0 was typed above with its editing keys; the other two are typed plainly.
  for (std::size_t r = 1; r < 3; ++r) {
    const RoomLines room = StandardRooms()[r];
    TypeLine(session, room.name, "\r\nMessage Filename: ", expected);
    TypeLine(session, room.file, "\r\n" + CreationReport(room.file, kFirstHandle), expected);
    TypeLine(session, room.messages[0], "", expected);
    TypeLine(session, room.messages[1], "", expected);
    // The last message is not sent through TypeLine because what follows it differs: another room
    // prompt after the second room, the listing after the third. The wait for it comes with the
    // next line typed or with the listing.
    session.Type(room.messages[2] + "\r");
    expected += room.messages[2];
    if (r == 1) expected += "Name of Room: ";
  }
  expected += Listing(ShownDate(today), StandardRooms());
  ASSERT_TRUE(session.WaitForOutput(expected)) << Visible(session.output());

  EXPECT_EQ(session.WaitForExit(), 0);
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  // Compared once the program has exited, so anything it writes on its way out counts as well.
  EXPECT_EQ(session.output(), expected) << Visible(session.output());
  EXPECT_TRUE(SameSettings(session.Current(), session.before()));
  // The third name is typed over the second: "Attic" and its NUL cover six bytes of "Kitchen", and
  // the seventh, the n, stays in the card.
  EXPECT_TRUE(FileMatchesImage(dir / "flr-room.tst", CardImage(today)
                                                         .AddRoom("Hall", "h.msg")
                                                         .AddRoom("Kitchen", "k.msg")
                                                         .AddRoom("Attic\0n"s, "a.msg")));
}

// One point at which the interrupt key is pressed, with the cards that must be on disk by then.
// What is in `partial` was never entered, so it appears on the screen but in no card.
struct InterruptCase {
  const char* label;
  // Each line typed, and what the program answers up to its next read.
  std::vector<std::pair<std::string, std::string>> lines;
  std::string partial;                                     // typed without Enter
  std::vector<std::pair<std::string, std::string>> rooms;  // as stored
  // Message file name and its texts; an empty list means a file that exists with its header card
  // alone.
  std::vector<std::pair<std::string, std::vector<std::string>>> message_files;
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.label;
}

// The three cases stop ever later: before any room is named, with a room card written but no
// message yet, and with one room complete. "on" and "Kit" must leave no trace in the files.
const InterruptCase kInterruptCases[] = {
    {"AtFirstPrompt", {}, "", {}, {}},
    {"WhileTypingMessage",
     {{"Hall", "\r\nMessage Filename: "},
      {"h.msg", "\r\n" + CreationReport("h.msg", kFirstHandle)}},
     "on",
     {{"Hall", "h.msg"}},
     {{"h.msg", {}}}},
    {"AtSecondRoom",
     {{"Hall", "\r\nMessage Filename: "},
      {"h.msg", "\r\n" + CreationReport("h.msg", kFirstHandle)},
      {"one", ""},
      {"two", ""},
      {"three", "Name of Room: "}},
     "Kit",
     {{"Hall", "h.msg"}},
     {{"h.msg", {"one", "two", "three"}}}},
};

class ProgramTerminalInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ProgramTerminalInterrupt, EndsWithStatus6AndTheTerminalRestored) {
  const InterruptCase& c = GetParam();
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  TerminalSession session(dir.path());
  std::string expected = FirstPrompt();
  ASSERT_TRUE(session.WaitForOutput(expected)) << Visible(session.output());
  for (const auto& [line, answer] : c.lines) TypeLine(session, line, answer, expected);
  session.Type(c.partial);
  expected += c.partial;
  // The echo of the partial line shows that the program has handled everything before it, so the
  // interrupt cannot overtake a card still being written.
  ASSERT_TRUE(session.WaitForOutput(expected)) << Visible(session.output());

  session.Type(std::string(1, static_cast<char>(session.before().c_cc[VINTR])));
  expected += "^C\r\n";
  EXPECT_EQ(session.WaitForExit(), 6);
  // Nothing on the screen carries a date in these cases, so it is checked even when midnight
  // passes; only the file checks below need the skip.
  EXPECT_EQ(session.output(), expected) << Visible(session.output());
  EXPECT_TRUE(SameSettings(session.Current(), session.before()));

  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  // The room file is there even when no room was entered. Each message file joins the set as it is
  // checked, so the directory must hold exactly these files and no leftover.
  std::set<std::string> names{"flr-room.tst"};
  CardImage rooms(today);
  for (const auto& [name, file] : c.rooms) rooms.AddRoom(name, file);
  EXPECT_TRUE(FileMatchesImage(dir / "flr-room.tst", rooms));
  for (const auto& [name, texts] : c.message_files) {
    names.insert(name);
    CardImage messages(today);
    for (const std::string& text : texts) messages.AddMessage(text);
    EXPECT_TRUE(FileMatchesImage(dir / name, messages));
  }
  EXPECT_EQ(EntriesOf(dir.path()), names);
}

// The label becomes part of the test's name, so it must be unique among the cases and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Keys, ProgramTerminalInterrupt, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace cardfile
