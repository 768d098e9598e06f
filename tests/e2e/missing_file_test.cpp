// A message file that cannot be created or opened, because its directory
// does not exist: every file operation on it reports, and the run goes on.
#include <gtest/gtest.h>

#include "tests/e2e/Dialogue.h"
#include "tests/e2e/ProgramRun.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

using testsupport::CardImage;
using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::CreationReport;
using testsupport::Dialogue;
using testsupport::EntriesOf;
using testsupport::FileMatchesImage;
using testsupport::InputOf;
using testsupport::kBanner;
using testsupport::kFirstHandle;
using testsupport::kNoHandle;
using testsupport::kRoomFile;
using testsupport::ListedRoom;
using testsupport::Listing;
using testsupport::OpenFailure;
using testsupport::RoomDialogue;
using testsupport::RoomLines;
using testsupport::RoomPrompts;
using testsupport::RunProgram;
using testsupport::ShownDate;
using testsupport::StandardRooms;
using testsupport::TempDir;
using testsupport::TodayDateWord;
using testsupport::Visible;

using namespace std::string_literals;

std::vector<RoomLines> RoomsWithMissingFile() {
  std::vector<RoomLines> rooms = StandardRooms();
  rooms[0].file = "nodir/x.msg";
  return rooms;
}

const std::string kSaveHeaderFailure =
    "CardHeader.SaveHeader Crashola #1!  Unable to save startflag!"
    "CardHeader.SaveHeader Crashola #2!  Unable to save nxt_infile ptr"
    "CardHeader.SaveHeader Crashola #3!  Unable to save prv_infile ptr"
    "CardHeader.SaveHeader Crashola #4!  Unable to save datestamp"
    "CardHeader.SaveHeader Crashola #5!  Unable to save bodysize";
const std::string kLinkFailure = "CardHeader.SaveHeader Crashola #6!  Unable to update pointers!";
const std::string kBodyFailure = "MessageCard.SaveSelf Crashola #1!  Unable to save body text!";
const std::string kUpdateFailure =
    "FirstCard.UpdateFirstCard Crashola #1!  Unable to write HeadCard pointer!"
    "FirstCard.UpdateFirstCard Crashola #2!  Unable to write HeadByte pointer!"
    "FirstCard.UpdateFirstCard Crashola #3!  Unable to write TailCard pointer!"
    "FirstCard.UpdateFirstCard Crashola #4!  Unable to write TailByte pointer!"
    "FirstCard.UpdateFirstCard Crashola #5!  Unable to write FileType!"
    "FirstCard.UpdateFirstCard Crashola #6!  Unable to write MaxSize!";

// The first append takes the failed seek's -1 as the new card's position,
// which differs from the previous card's 0, so it tries to link a previous
// card. The later ones find -1 as the previous position too: no card to link.
const std::string kFirstAppendFailure =
    OpenFailure() + kSaveHeaderFailure + kLinkFailure + kBodyFailure + kUpdateFailure;
const std::string kLaterAppendFailure =
    OpenFailure() + kSaveHeaderFailure + kBodyFailure + kUpdateFailure;

TEST(ProgramMissingFile, EveryOperationReportsInOrder) {
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  const ChildResult run = RunProgram(dir.path(), InputOf(RoomsWithMissingFile()));
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);

  const std::string d = ShownDate(today);
  EXPECT_EQ(run.out, Dialogue(kFirstHandle, RoomsWithMissingFile(),
                              {kNoHandle, kFirstHandle, kFirstHandle}) +
                         ListedRoom(d, "Hall", "nodir/x.msg") +
                         Listing(d, {StandardRooms()[1], StandardRooms()[2]}))
      << Visible(run.out);
  // Three appends, then the listing's open.
  EXPECT_EQ(run.err,
            kFirstAppendFailure + kLaterAppendFailure + kLaterAppendFailure + OpenFailure());

  EXPECT_EQ(EntriesOf(dir.path()), (std::set<std::string>{"flr-room.tst", "k.msg", "a.msg"}));
  EXPECT_TRUE(FileMatchesImage(dir / "flr-room.tst", CardImage(today)
                                                         .AddRoom("Hall", "nodir/x.msg")
                                                         .AddRoom("Kitchen", "k.msg\0x.msg"s)
                                                         .AddRoom("Attic\0n"s, "a.msg\0x.msg"s)));
  EXPECT_TRUE(FileMatchesImage(
      dir / "k.msg", CardImage(today).AddMessage("four").AddMessage("five").AddMessage("six")));
}

// Console and diagnostics in one stream show when each report comes: after
// the echo of the message whose append fails, and in the listing between
// the room without messages and the next room.
TEST(ProgramMissingFile, DiagnosticsComeWhereTheyArise) {
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  ChildOptions options;
  options.input = InputOf(RoomsWithMissingFile());
  options.merge_stderr = true;
  const ChildResult run = RunProgram(dir.path(), options);
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);

  const std::string d = ShownDate(today);
  const std::vector<RoomLines> rooms = StandardRooms();
  const std::string expected =
      std::string(kBanner) + CreationReport(kRoomFile, kFirstHandle) +
      RoomPrompts("Hall", "nodir/x.msg") + CreationReport("nodir/x.msg", kNoHandle) + "one" +
      kFirstAppendFailure + "two" + kLaterAppendFailure + "three" + kLaterAppendFailure +
      RoomDialogue(rooms[1], rooms[1], kFirstHandle) +
      RoomDialogue(rooms[2], rooms[2], kFirstHandle) + ListedRoom(d, "Hall", "nodir/x.msg") +
      OpenFailure() + Listing(d, {rooms[1], rooms[2]});
  EXPECT_EQ(run.out, expected) << Visible(run.out);
}

}  // namespace
}  // namespace cardfile
