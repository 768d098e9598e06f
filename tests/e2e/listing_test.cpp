// Listings of card files that hold no card or whose chain is broken: the
// walks show only cards that are in the file and always come to an end.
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
using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::DateWord;
using testsupport::Dialogue;
using testsupport::FileMatchesImage;
using testsupport::InputOf;
using testsupport::kEmptyCardFile;
using testsupport::kFirstHandle;
using testsupport::kHeaderCardLength;
using testsupport::kNoFlag;
using testsupport::kNoHandle;
using testsupport::ListedMessages;
using testsupport::ListedRoom;
using testsupport::Listing;
using testsupport::ReadFile;
using testsupport::RoomBody;
using testsupport::RunProgram;
using testsupport::ShownDate;
using testsupport::StandardRooms;
using testsupport::TempDir;
using testsupport::TodayDateWord;
using testsupport::Visible;
using testsupport::WriteFile;

using namespace std::string_literals;

// Cards made before today's runs; 7 March 1995 also shows the blank padding.
const std::uint16_t kOldDate = DateWord(1995, 3, 7);
const std::string kOldShown = " 95- 3- 7 ";

// With files limited to the header card, every append fails and each card
// file stays empty, so the listing has no room to show, not even the work
// room's leftovers.
TEST(ProgramListing, EmptyRoomFileShowsNoRoom) {
  TempDir dir;
  ChildOptions options;
  options.input = InputOf(StandardRooms());
  options.file_size_limit = kHeaderCardLength;
  const ChildResult run = RunProgram(dir.path(), options);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            Dialogue(kFirstHandle, StandardRooms(), {kFirstHandle, kFirstHandle, kFirstHandle}))
      << Visible(run.out);
  // The failed appends report; the listing opens and reads nothing to fail.
  EXPECT_NE(run.err, "");
  for (const char* listing_report : {"OpenFile", "LoadHeader", "LoadSelf", "ListRooms"}) {
    EXPECT_EQ(run.err.find(listing_report), std::string::npos) << listing_report;
  }
  for (const char* name : {"flr-room.tst", "h.msg", "k.msg", "a.msg"}) {
    EXPECT_EQ(ReadFile(dir / name), kEmptyCardFile) << name;
  }
}

// The empty message file's room comes after a room with a message, which
// must not show up again under it.
TEST(ProgramListing, EmptyMessageFileShowsNoMessage) {
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  CardImage rooms(today);
  rooms.AddCard(kNoFlag, RoomBody("Full", "f.msg"), kOldDate);
  rooms.AddCard(kNoFlag, RoomBody("Empty", "e.msg"), kOldDate);
  WriteFile(dir / "flr-room.tst", rooms.Bytes());
  CardImage full(kOldDate);
  full.AddMessage("hello");
  WriteFile(dir / "f.msg", full.Bytes());
  WriteFile(dir / "e.msg", kEmptyCardFile);

  const ChildResult run = RunProgram(dir.path(), InputOf(StandardRooms()));
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            Dialogue(kNoHandle, StandardRooms(), {kFirstHandle, kFirstHandle, kFirstHandle}) +
                ListedRoom(kOldShown, "Full", "f.msg") + ListedMessages(kOldShown, {"hello"}) +
                ListedRoom(kOldShown, "Empty", "e.msg") +
                Listing(ShownDate(today), StandardRooms()))
      << Visible(run.out);
  EXPECT_TRUE(FileMatchesImage(
      dir / "flr-room.tst",
      rooms.AddRoom("Hall", "h.msg").AddRoom("Kitchen", "k.msg").AddRoom("Attic\0n"s, "a.msg")));
  EXPECT_EQ(ReadFile(dir / "e.msg"), kEmptyCardFile);
}

struct BrokenCase {
  const char* label;
  CardImage room_file;
  CardImage message_file;  // loop.msg
  std::string listed;      // what the listing shows before the break
  std::string report;
  bool rooms_go_on;  // a break in a message file ends only that room's walk
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
  *os << c.label;
}

const std::string kRoomBreak =
    "FloorCard.ListRooms Crashola #1!  Unable to follow nxt_infile pointer!";
const std::string kMessageBreak =
    "RoomCard.ListMessages Crashola #1!  Unable to follow nxt_infile pointer!";

std::vector<BrokenCase> BrokenCases() {
  CardImage no_messages(kOldDate);
  CardImage three(kOldDate);
  three.AddMessage("first").AddMessage("second").AddMessage("third");
  // The appends of the run patch the last card's link, so the broken link is
  // always on an earlier card.
  return {
      {"RoomLinksToItself",
       CardImage(kOldDate).AddRoom("Alpha", "loop.msg").AddRoom("Beta", "loop.msg").LinkNext(0, 21),
       no_messages, ListedRoom(kOldShown, "Alpha", "loop.msg"), kRoomBreak, false},
      {"RoomLinksBack",
       CardImage(kOldDate)
           .AddRoom("Alpha", "loop.msg")
           .AddRoom("Beta", "loop.msg")
           .AddRoom("Gamma", "loop.msg")
           .LinkNext(1, 21),
       no_messages,
       ListedRoom(kOldShown, "Alpha", "loop.msg") + ListedRoom(kOldShown, "Beta", "loop.msg"),
       kRoomBreak, false},
      {"MessageLinksToItself", CardImage(kOldDate).AddRoom("Alpha", "loop.msg"),
       CardImage(three).LinkNext(0, 21),
       ListedRoom(kOldShown, "Alpha", "loop.msg") + ListedMessages(kOldShown, {"first"}),
       kMessageBreak, true},
      {"MessageLinksBack", CardImage(kOldDate).AddRoom("Alpha", "loop.msg"),
       CardImage(three).LinkNext(1, 21),
       ListedRoom(kOldShown, "Alpha", "loop.msg") + ListedMessages(kOldShown, {"first", "second"}),
       kMessageBreak, true},
  };
}

class ProgramBrokenChain : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ProgramBrokenChain, EndsTheWalkWithOneReport) {
  const BrokenCase& c = GetParam();
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  WriteFile(dir / "flr-room.tst", c.room_file.Bytes());
  WriteFile(dir / "loop.msg", c.message_file.Bytes());

  // A walk that followed the link would show the same card until the output
  // cap or the timeout kills it.
  const ChildResult run = RunProgram(dir.path(), InputOf(StandardRooms()));
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  ASSERT_FALSE(run.timed_out) << "the walk did not end";
  ASSERT_FALSE(run.flooded) << "the walk did not end";
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, c.report);
  EXPECT_EQ(run.out,
            Dialogue(kNoHandle, StandardRooms(), {kFirstHandle, kFirstHandle, kFirstHandle}) +
                c.listed + (c.rooms_go_on ? Listing(ShownDate(today), StandardRooms()) : ""))
      << Visible(run.out);

  CardImage rooms = c.room_file;
  for (const auto& [name, file] : {std::pair{"Hall"s, "h.msg"s}, std::pair{"Kitchen"s, "k.msg"s},
                                   std::pair{"Attic\0n"s, "a.msg"s}}) {
    rooms.AddCard(kNoFlag, RoomBody(name, file), today);
  }
  EXPECT_TRUE(FileMatchesImage(dir / "flr-room.tst", rooms));
  EXPECT_EQ(ReadFile(dir / "loop.msg"), c.message_file.Bytes());
}

INSTANTIATE_TEST_SUITE_P(Links, ProgramBrokenChain, ::testing::ValuesIn(BrokenCases()),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace cardfile
