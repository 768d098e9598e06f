// Typed input as it reaches the cards: editing keys, control characters,
// over-long lines and the different line ends, through a pipe.
#include <gtest/gtest.h>

#include "tests/e2e/Dialogue.h"
#include "tests/e2e/ProgramRun.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::ChildResult;
using testsupport::Dialogue;
using testsupport::FileMatchesImage;
using testsupport::InputOf;
using testsupport::kFileNameWidth;
using testsupport::kFirstHandle;
using testsupport::kHeaderCardLength;
using testsupport::kMessageTextAt;
using testsupport::kNameWidth;
using testsupport::kRoomFileNameAt;
using testsupport::kRoomNameAt;
using testsupport::kTextWidth;
using testsupport::Listing;
using testsupport::Padded;
using testsupport::ReadFile;
using testsupport::RoomLines;
using testsupport::RunProgram;
using testsupport::ShownDate;
using testsupport::StandardRooms;
using testsupport::TempDir;
using testsupport::TodayDateWord;
using testsupport::Visible;

using namespace std::string_literals;

enum class Line { kRoomName, kFileName, kMessage };

struct EditCase {
  const char* label;
  Line line;           // which line of the first room is typed this way
  std::string keys;    // everything typed for it, its line end included
  std::string echo;    // what the console shows while it is typed
  std::string stored;  // the field in the card file, NULs after it not counted
  std::string shown;   // what the program shows of the field afterwards
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.label;
}

std::string Erased(std::size_t count) {
  std::string rubout;
  for (std::size_t i = 0; i < count; ++i) rubout += "\b \b";
  return rubout;
}

const std::string kLongFileName =
    "abcdefg.abcdefg.abcdefg.abcdefg.abcdefg.abcdefg.abcdefg.abcdefg.a";

const EditCase kEditCases[] = {
    {"RoomNameCutAt20", Line::kRoomName, "ABCDEFGHIJKLMNOPQRSTUVWXY\n", "ABCDEFGHIJKLMNOPQRST",
     "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
    // Every part of the name is short enough to be kept, so only the field
    // width cuts it.
    {"FileNameCutAt65", Line::kFileName, kLongFileName + "bcdefg.\n", kLongFileName, kLongFileName,
     kLongFileName},
    {"MessageCutAt21", Line::kMessage, "abcdefghijklmnopqrstuvwxyz0123\n", "abcdefghijklmnopqrstu",
     "abcdefghijklmnopqrstu", "abcdefghijklmnopqrstu"},
    {"EmptyRoomName", Line::kRoomName, "\n", "", "", ""},
    {"EmptyMessage", Line::kMessage, "\n", "", "", ""},
    {"BackspaceErasesOne", Line::kRoomName, "Hx\ball\n", "Hx\b \ball", "Hall", "Hall"},
    {"BackspaceOnEmptyLine", Line::kRoomName, "\b\bHall\n", "Hall", "Hall", "Hall"},
    // Keys past the 20th are neither stored nor echoed; BS then takes the
    // 20th, which makes room for the NUL.
    {"BackspaceInFullLine", Line::kRoomName, "ABCDEFGHIJKLMNOPQRSTUV\b\n",
     "ABCDEFGHIJKLMNOPQRST" + Erased(1), "ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRS"},
    // The creation report and the file itself take the stored name.
    {"BackspaceInFileName", Line::kFileName, "hx\b.msg\n", "hx\b \b.msg", "h.msg", "h.msg"},
    // DEL erases the whole line but not the bytes behind the new text.
    {"DeleteErasesLine", Line::kRoomName, "Garden\x7fHall\n", "Garden" + Erased(6) + "Hall",
     "Hall\0n"s, "Hall"},
    // ESC is echoed, then erased with the rest, and ends the line by itself.
    {"EscapeEmptiesAndEnds", Line::kMessage, "abc\x1b", "abc\x1b" + Erased(4), "\0bc\x1b"s, ""},
    {"NulIsStored", Line::kMessage, "ab\0cd\n"s, "ab\0cd"s, "ab\0cd"s, "ab"},
    {"FormFeedClearsScreen", Line::kMessage, "a\fb\n", "a\x1b[2Jb", "a\fb", "a\x1b[2Jb"},
    {"ControlCharactersStored", Line::kMessage, "a\tb\x01\n", "a\tb\x01", "a\tb\x01", "a\tb\x01"},
};

class ProgramInputEditing : public ::testing::TestWithParam<EditCase> {};

std::string& LineOf(RoomLines& room, Line line) {
  switch (line) {
    case Line::kRoomName:
      return room.name;
    case Line::kFileName:
      return room.file;
    case Line::kMessage:
      break;
  }
  return room.messages[0];
}

TEST_P(ProgramInputEditing, ReachesCardAsEdited) {
  const EditCase& c = GetParam();
  TempDir dir;
  const std::uint16_t today = TodayDateWord();

  std::vector<RoomLines> echoed = StandardRooms();
  std::vector<RoomLines> shown = StandardRooms();
  LineOf(echoed[0], c.line) = c.echo;
  LineOf(shown[0], c.line) = c.shown;
  std::vector<RoomLines> rest = StandardRooms();
  rest.erase(rest.begin());
  RoomLines first = StandardRooms()[0];
  std::string input;
  for (Line line : {Line::kRoomName, Line::kFileName, Line::kMessage}) {
    input += line == c.line ? c.keys : LineOf(first, line) + "\n";
  }
  input += first.messages[1] + "\n" + first.messages[2] + "\n" + InputOf(rest);

  const ChildResult run = RunProgram(dir.path(), input);
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            Dialogue(kFirstHandle, echoed, shown, {kFirstHandle, kFirstHandle, kFirstHandle}) +
                Listing(ShownDate(today), shown))
      << Visible(run.out);

  const std::string rooms = ReadFile(dir / "flr-room.tst");
  ASSERT_EQ(rooms.size(), 615u);
  const std::string messages = ReadFile(dir / shown[0].file);
  ASSERT_EQ(messages.size(), 147u);
  switch (c.line) {
    case Line::kRoomName:
      EXPECT_EQ(rooms.substr(kHeaderCardLength + kRoomNameAt, kNameWidth),
                Padded(c.stored, kNameWidth));
      break;
    case Line::kFileName:
      EXPECT_EQ(rooms.substr(kHeaderCardLength + kRoomFileNameAt, kFileNameWidth),
                Padded(c.stored, kFileNameWidth));
      break;
    case Line::kMessage:
      EXPECT_EQ(messages.substr(kHeaderCardLength + kMessageTextAt, kTextWidth),
                Padded(c.stored, kTextWidth));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, ProgramInputEditing, ::testing::ValuesIn(kEditCases),
                         [](const auto& row) { return std::string(row.param.label); });

struct LineEndCase {
  const char* label;
  std::string line_end;
};

void PrintTo(const LineEndCase& c, std::ostream* os) {
  *os << c.label;
}

class ProgramLineEnds : public ::testing::TestWithParam<LineEndCase> {};

// Whatever ends the lines, the run is the one of plain LF lines: the LF of a
// CR LF pair is no line of its own and no first character of the next.
TEST_P(ProgramLineEnds, EveryLineEndGivesTheSameRun) {
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  const ChildResult run = RunProgram(dir.path(), InputOf(StandardRooms(), GetParam().line_end));
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            Dialogue(kFirstHandle, StandardRooms(), {kFirstHandle, kFirstHandle, kFirstHandle}) +
                Listing(ShownDate(today), StandardRooms()))
      << Visible(run.out);
  EXPECT_TRUE(FileMatchesImage(dir / "flr-room.tst", CardImage(today)
                                                         .AddRoom("Hall", "h.msg")
                                                         .AddRoom("Kitchen", "k.msg")
                                                         .AddRoom("Attic\0n"s, "a.msg")));
  EXPECT_TRUE(FileMatchesImage(
      dir / "h.msg", CardImage(today).AddMessage("one").AddMessage("two").AddMessage("three")));
}

INSTANTIATE_TEST_SUITE_P(Input, ProgramLineEnds,
                         ::testing::Values(LineEndCase{"Lf", "\n"}, LineEndCase{"Cr", "\r"},
                                           LineEndCase{"CrLf", "\r\n"},
                                           LineEndCase{"Code30", "\x1e"}),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace cardfile
