// Input that ends before the scenario does: the program stops with status 6
// at the next read and leaves the card files as far as they were appended.
#include <gtest/gtest.h>

#include "tests/e2e/Dialogue.h"
#include "tests/e2e/ProgramRun.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::ChildResult;
using testsupport::CreationReport;
using testsupport::Dialogue;
using testsupport::EntriesOf;
using testsupport::FileMatchesImage;
using testsupport::InputOf;
using testsupport::kBanner;
using testsupport::kFirstHandle;
using testsupport::kRoomFile;
using testsupport::Listing;
using testsupport::RoomLines;
using testsupport::RoomPrompts;
using testsupport::RunProgram;
using testsupport::ShownDate;
using testsupport::StandardRooms;
using testsupport::TempDir;
using testsupport::TodayDateWord;
using testsupport::Visible;

using namespace std::string_literals;

struct MessageFile {
  std::string name;
  std::vector<std::string> texts;
};

struct EndCase {
  const char* label;
  std::string input;
  int status;
  std::string out;
  std::vector<std::pair<std::string, std::string>> rooms;  // name and file as stored
  std::vector<MessageFile> message_files;
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.label;
}

// The dialogue of the standard rooms up to room count, with the messages of
// the last of them cut to typed.
std::string DialogueUpTo(std::size_t count, std::size_t typed) {
  std::vector<RoomLines> rooms = StandardRooms();
  rooms.resize(count);
  for (std::size_t i = typed; i < 3; ++i) rooms.back().messages[i].clear();
  return Dialogue(kFirstHandle, rooms, std::vector<int>(count, kFirstHandle));
}

std::vector<EndCase> EndCases() {
  const std::string full = InputOf(StandardRooms());
  const std::string start = std::string(kBanner) + CreationReport(kRoomFile, kFirstHandle);
  const std::pair<std::string, std::string> hall{"Hall", "h.msg"};
  const std::pair<std::string, std::string> kitchen{"Kitchen", "k.msg"};
  const std::pair<std::string, std::string> attic{"Attic\0n"s, "a.msg"};
  return {
      {"NoInput", "", 6, start + "Name of Room: ", {}, {}},
      {"AfterRoomName", "Hall\n", 6, start + "Name of Room: Hall\r\nMessage Filename: ", {}, {}},
      {"AfterFileName", "Hall\nh.msg\n", 6, DialogueUpTo(1, 0), {hall}, {{"h.msg", {}}}},
      {"AfterTwoMessages",
       "Hall\nh.msg\none\ntwo\n",
       6,
       DialogueUpTo(1, 2),
       {hall},
       {{"h.msg", {"one", "two"}}}},
      {"AfterFirstRoom",
       "Hall\nh.msg\none\ntwo\nthree\n",
       6,
       DialogueUpTo(1, 3) + "Name of Room: ",
       {hall},
       {{"h.msg", {"one", "two", "three"}}}},
      {"BeforeLastMessage",
       full.substr(0, full.size() - 5),
       6,
       DialogueUpTo(3, 2),
       {hall, kitchen, attic},
       {{"h.msg", {"one", "two", "three"}},
        {"k.msg", {"four", "five", "six"}},
        {"a.msg", {"seven", "eight"}}}},
      // A line cut short by the end of input still counts as typed.
      {"InsideFileName",
       "Hall\nh.m",
       6,
       start + RoomPrompts("Hall", "h.m") + CreationReport("h.m", kFirstHandle),
       {{"Hall", "h.m"}},
       {{"h.m", {}}}},
      {"InsideMessage",
       "Hall\nh.msg\none\ntw",
       6,
       DialogueUpTo(1, 1) + "tw",
       {hall},
       {{"h.msg", {"one", "tw"}}}},
      {"LastLineUnended",
       full.substr(0, full.size() - 1),
       0,
       DialogueUpTo(3, 3),
       {hall, kitchen, attic},
       {{"h.msg", {"one", "two", "three"}},
        {"k.msg", {"four", "five", "six"}},
        {"a.msg", {"seven", "eight", "nine"}}}},
  };
}

class ProgramEndOfInput : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEndOfInput, KeepsWhatWasAppended) {
  const EndCase& c = GetParam();
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  const ChildResult run = RunProgram(dir.path(), c.input);
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  ASSERT_FALSE(run.timed_out) << "the program waited on a closed input";
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.err, "");
  if (c.status == 0) {
    EXPECT_EQ(run.out, c.out + Listing(ShownDate(today), StandardRooms())) << Visible(run.out);
  } else {
    EXPECT_EQ(run.out, c.out) << Visible(run.out);
  }

  std::set<std::string> names{"flr-room.tst"};
  CardImage rooms(today);
  for (const auto& [name, file] : c.rooms) rooms.AddRoom(name, file);
  EXPECT_TRUE(FileMatchesImage(dir / "flr-room.tst", rooms));
  for (const MessageFile& file : c.message_files) {
    names.insert(file.name);
    CardImage messages(today);
    for (const std::string& text : file.texts) messages.AddMessage(text);
    EXPECT_TRUE(FileMatchesImage(dir / file.name, messages));
  }
  // Nothing half-made either: no file is created under a temporary name.
  EXPECT_EQ(EntriesOf(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(CutPoints, ProgramEndOfInput, ::testing::ValuesIn(EndCases()),
                         [](const auto& row) { return std::string(row.param.label); });

// A read of standard input that fails is no end of input: the program says
// why and ends with a status of its own. A directory as standard input makes
// every read fail (EISDIR), as a terminal that went away does (EIO).
TEST(FailedInput, IsReportedAndEndsTheProgramWithItsOwnStatus) {
  TempDir dir;
  testsupport::ChildOptions options;
  options.input_from = dir.path();
  const ChildResult run = RunProgram(dir.path(), options);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 8);
  EXPECT_EQ(run.err, "Console input failed: Is a directory\r\n");
}

}  // namespace
}  // namespace cardfile
