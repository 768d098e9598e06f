// Listings: a room's messages and a floor's rooms with their messages, over
// sound files, empty and missing ones, and chains damaged on purpose.
#include <fcntl.h>

#include <string>
#include <vector>

#include "cardfile/FloorCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "tests/cards/CardsTestSupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/LittleEndianBytes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::Capture;
using testsupport::Captured;
using testsupport::CaptureMerged;
using testsupport::ChildResult;
using testsupport::HeaderCardBytes;
using testsupport::InWorkDir;
using testsupport::Joined;
using testsupport::kOpenFailure;
using testsupport::kSampleDateShown;
using testsupport::Le32At;
using testsupport::MessageCardBytes;
using testsupport::ReadFile;
using testsupport::RoomCardBytes;
using testsupport::RunChild;
using testsupport::SetTextKeepingTail;
using testsupport::ShownDateOfCard;
using testsupport::WriteFile;

// Printed with no line end, directly behind the lines of the last card shown, so the damaged chain
// cases can append it to the expected text as it is.
constexpr std::string_view kBrokenMessageLink =
    "RoomCard.ListMessages Crashola #1!  Unable to follow nxt_infile pointer!";
// The counterpart for a floor's chain of room cards, reported under the name of FloorCard instead
// of RoomCard.
constexpr std::string_view kBrokenRoomLink =
    "FloorCard.ListRooms Crashola #1!  Unable to follow nxt_infile pointer!";

// A walk that does not end writes without end: both channels on one pipe,
// stopped when it writes too much or takes too long. This much is plenty for
// any listing a test builds.
const testsupport::ChildOptions kEndlessWalk{
    .merge_stderr = true, .timeout = std::chrono::seconds(10), .output_limit = 64 * 1024};

// Builds card files through the card classes themselves and derives the expected listing from the
// bytes on disk. The dates must come from there, because the stamps depend on when a test runs.
class CardListingTest : public InWorkDir {
 protected:
  // Gives room its name and message file, creates the file, adds the room to
  // the floor's room file and appends the messages, as the program does.
  static void Build(FloorCard& floor, RoomCard& room, std::string_view name, std::string_view file,
                    const std::vector<std::string_view>& texts) {
    // The same room object may be built again under another name and file. What was stored earlier
    // stays in its old file, and the object afterwards refers to the latest one.
    SetTextKeepingTail(room.room_name, name);
    SetTextKeepingTail(room.file_name, file);
    // Only the error channel is checked below. What the creation prints on standard output is
    // dropped, so a message file that already exists or cannot be created does not fail the build
    // by itself.
    const Captured built = Capture([&] {
      room.CreateMsgFile();
      floor.AddRoom(room);
      MessageCard message;
      for (const std::string_view text : texts) {
        SetTextKeepingTail(message.bodytext, text);
        room.AddMessage(message);
      }
    });
    // A failed ASSERT leaves only this helper; the calling test goes on with whatever was built so
    // far.
    ASSERT_EQ(built.err, "");
  }

  // Switches the floor to another room file as well as creating it, so later AddRoom and ListRooms
  // calls on this floor use the new name.
  static void MakeRoomFile(FloorCard& floor, std::string_view name) {
    SetTextKeepingTail(floor.file_name, name);
    const Captured created = Capture([&] { floor.CreateRoomFile(); });
    ASSERT_EQ(created.err, "");
  }

  // The two lines of the room card at position at of the room file.
  static std::string RoomLines(std::string_view room_file, FilePos at, std::string_view name,
                               std::string_view file) {
    // The date is read from the room card itself at offset at, which has to be the true start of a
    // card: 21 for the first one and 219 for the second.
    return ShownDateOfCard(ReadFile(std::string(room_file)), at) + "Room: " + std::string(name) +
           "\r\nMessage File: " + std::string(file) + "\r\n";
  }

  // The lines of the messages of a file written back to back from 21.
  static std::string MessageLines(std::string_view file,
                                  const std::vector<std::string_view>& texts) {
    // The file is read when the expected text is built, so call this only after the last append
    // that the listing should show.
    const std::string bytes = ReadFile(std::string(file));
    std::string lines;
    // The first card follows the 21-byte header card. Each message card takes 42 bytes, 21 of
    // header and 21 of text, so three messages start at 21, 63 and 105.
    FilePos at = 21;
    for (const std::string_view text : texts) {
      lines += ShownDateOfCard(bytes, at) + std::string(text) + "\r\n";
      at += 42;
    }
    return lines;
  }
};

// A chain of one card checks that the first card is also accepted as the last, and a chain of
// three checks that the links are followed in order and none is shown twice.
TEST_F(CardListingTest, MessagesAreListedOnceEachInTheOrderAdded) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"only one"},
      {"first", "second", "third"},
  };
  for (const auto& texts : cases) {
    SCOPED_TRACE(texts.size());
    FloorCard floor;
    MakeRoomFile(floor, "rooms.tst");
    RoomCard room;
    Build(floor, room, "Hall", "hall.msg", texts);
    const Captured listed = Capture([&] { room.ListMessages(); });
    EXPECT_EQ(listed.out, MessageLines("hall.msg", texts));
    EXPECT_EQ(listed.err, "");
    // An existing message file is kept by CreateMsgFile, so without this the second case would
    // append to the first one's file and list "only one" ahead of its own three texts.
    std::filesystem::remove("hall.msg");
  }
}

// The access mode of every open while a listing runs.
std::vector<int> g_open_access;

// Notes the access mode and passes the call on unchanged, so the listing still works on the real
// files. The O_ACCMODE mask drops flags such as O_CLOEXEC, which say nothing about reading or
// writing.
int RecordingOpen(const char* path, int flags, unsigned mode) {
  g_open_access.push_back(flags & O_ACCMODE);
  return PosixSystemCalls().open(path, flags, mode);
}

TEST_F(CardListingTest, FloorListsEachRoomFollowedByItsMessages) {
  FloorCard floor;
  MakeRoomFile(floor, "rooms.tst");
  RoomCard room;
  Build(floor, room, "Hall", "hall.msg", {"h1", "h2"});
  Build(floor, room, "Attic", "attic.msg", {"a1"});
  // The vector outlives the test, so it is emptied in case the tests are repeated within one
  // process.
  g_open_access.clear();
  SystemCalls recording = PosixSystemCalls();
  recording.open = RecordingOpen;
  Captured listed;
  {
    // The recorder is in place for the listing alone. Building the files opens them for writing
    // and would spoil the record, which should hold three opens: the room file, hall.msg and
    // attic.msg.
    const testsupport::SystemCallsGuard guard(recording);
    listed = Capture([&] { floor.ListRooms(); });
  }
  // A listing only reads: neither the room file nor a message file it names
  // (which may be any file at all) is opened for writing.
  EXPECT_EQ(g_open_access, (std::vector<int>{O_RDONLY, O_RDONLY, O_RDONLY}));
  // The messages of a room come before the next room's lines. The second room card starts at 219,
  // because a room card takes 198 bytes after the 21 of the header card.
  EXPECT_EQ(listed.out, RoomLines("rooms.tst", 21, "Hall", "hall.msg") +
                            MessageLines("hall.msg", {"h1", "h2"}) +
                            RoomLines("rooms.tst", 219, "Attic", "attic.msg") +
                            MessageLines("attic.msg", {"a1"}));
  EXPECT_EQ(listed.err, "");
}

// A room reuses one work message for its listings, so an empty file listed after a full one could
// show the earlier card again.
TEST_F(CardListingTest, EmptyMessageFileShowsNoCard) {
  FloorCard floor;
  MakeRoomFile(floor, "rooms.tst");
  RoomCard room;
  Build(floor, room, "Hall", "full.msg", {"stale text"});
  Build(floor, room, "Empty", "empty.msg", {});
  // The work message still holds the card of the first listing.
  SetTextKeepingTail(room.file_name, "full.msg");
  // Proves that the first listing did load a card; otherwise the empty result below would say
  // nothing about leftovers.
  EXPECT_NE(Capture([&] { room.ListMessages(); }).out, "");
  SetTextKeepingTail(room.file_name, "empty.msg");
  const Captured listed = Capture([&] { room.ListMessages(); });
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "");
}

// The same check one level up: the floor's work room still holds Hall when the floor is pointed at
// a room file with no cards.
TEST_F(CardListingTest, EmptyRoomFileShowsNoCard) {
  FloorCard floor;
  MakeRoomFile(floor, "full.tst");
  RoomCard room;
  Build(floor, room, "Hall", "hall.msg", {"stale text"});
  EXPECT_NE(Capture([&] { floor.ListRooms(); }).out, "");
  MakeRoomFile(floor, "empty.tst");
  const Captured listed = Capture([&] { floor.ListRooms(); });
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "");
}

// The directory "lost" is never made, so the message file cannot exist, and no texts are given
// because there is nothing to append to. The channels are merged to show where the diagnostics
// fall between the two rooms, which separate captures cannot tell.
TEST_F(CardListingTest, MissingMessageFileIsReportedBetweenItsRoomAndTheNext) {
  FloorCard floor;
  MakeRoomFile(floor, "rooms.tst");
  RoomCard room;
  Build(floor, room, "Lost", "lost/gone.msg", {});
  Build(floor, room, "Hall", "hall.msg", {"still here"});
  const std::string listed = CaptureMerged([&] { floor.ListRooms(); });
  EXPECT_EQ(listed, RoomLines("rooms.tst", 21, "Lost", "lost/gone.msg") + Joined(kOpenFailure) +
                        RoomLines("rooms.tst", 219, "Hall", "hall.msg") +
                        MessageLines("hall.msg", {"still here"}));
}

// Creating the file for the second room must keep what the first room put there, and both rooms
// then extend one chain.
TEST_F(CardListingTest, RoomsSharingAMessageFileBothListAllOfIt) {
  FloorCard floor;
  MakeRoomFile(floor, "rooms.tst");
  RoomCard east;
  RoomCard west;
  Build(floor, east, "East", "shared.msg", {"from east"});
  Build(floor, west, "West", "shared.msg", {"from west"});
  MessageCard message;
  SetTextKeepingTail(message.bodytext, "east again");
  // East last appended when the file ended at 63, and West has since moved the end to 105. East
  // must take the tail from the file again, or its card would land on West's.
  Capture([&] { east.AddMessage(message); });

  const std::string bytes = ReadFile("shared.msg");
  // One header card and three message cards: 21 + 3 * 42 = 147. The links sit 5 bytes into a card,
  // so offset 26 holds the first card's link to 63 and offset 68 the second card's link to 105.
  ASSERT_EQ(bytes.size(), 147u);
  EXPECT_EQ(Le32At(bytes, 26), 63);
  EXPECT_EQ(Le32At(bytes, 68), 105);
  const std::string messages = MessageLines("shared.msg", {"from east", "from west", "east again"});
  const Captured listed = Capture([&] { floor.ListRooms(); });
  EXPECT_EQ(listed.out, RoomLines("rooms.tst", 21, "East", "shared.msg") + messages +
                            RoomLines("rooms.tst", 219, "West", "shared.msg") + messages);
  EXPECT_EQ(listed.err, "");
}

TEST_F(CardListingTest, DamagedChainsEndTheWalk) {
  const std::string one = std::string(kSampleDateShown) + "one\r\n";
  const std::string two = std::string(kSampleDateShown) + "two\r\n";
  const std::string three = std::string(kSampleDateShown) + "three\r\n";
  // The crafted rooms name none.msg, which holds a header card and no messages, so the expected
  // text consists of room lines alone.
  const auto room_lines = [](std::string_view name) {
    return std::string(kSampleDateShown) + "Room: " + std::string(name) +
           "\r\nMessage File: none.msg\r\n";
  };
  const std::string empty_messages = HeaderCardBytes(21, 21);
  // Listed first by the same room, so that its FirstCard holds sound fields.
  const std::string sound_messages =
      HeaderCardBytes(21, 63) + MessageCardBytes(kNoCard, kNoCard, "sound");
  const std::string sound_lines = std::string(kSampleDateShown) + "sound\r\n";

  struct Case {
    std::string_view name;
    bool rooms;  // listed by the floor; otherwise a room's messages
    std::string bytes;
    std::string expected;
  };
  // Message cards lie at 21, 63 and 105, room cards at 21 and 219. A link to the card itself or to
  // an earlier one is reported: 21 to 63 to 105 and back to 63 shows three cards and then the
  // diagnostic. A link at or past the TailByte, or to a card of which only 30 of 42 bytes are
  // there, ends the listing silently.
  const Case cases[] = {
      {"message linked to itself", false,
       HeaderCardBytes(21, 63) + MessageCardBytes(21, kNoCard, "one"),
       one + std::string(kBrokenMessageLink)},
      {"message linked backward", false,
       HeaderCardBytes(105, 147) + MessageCardBytes(63, kNoCard, "one") +
           MessageCardBytes(105, 21, "two") + MessageCardBytes(63, 63, "three"),
       one + two + three + std::string(kBrokenMessageLink)},
      {"link at the TailByte: an append cut off before its header card", false,
       HeaderCardBytes(21, 63) + MessageCardBytes(63, kNoCard, "one") +
           MessageCardBytes(kNoCard, 21, "two"),
       one},
      {"link beyond the TailByte", false,
       HeaderCardBytes(21, 63) + MessageCardBytes(4000, kNoCard, "one"), one},
      {"last card cut short", false,
       HeaderCardBytes(63, 105) + MessageCardBytes(63, kNoCard, "one") +
           MessageCardBytes(kNoCard, 21, "two").substr(0, 30),
       one},
      // TailByte is past the end: it keeps the 63 of the sound file, and the
      // work card still holds that file's card.
      {"header card cut short", false, HeaderCardBytes(21, 63).substr(0, 12), ""},
      {"HeadCard inside the header card", false,
       HeaderCardBytes({.head_card = kNoCard, .tail_card = 21, .tail_byte = 63}) +
           MessageCardBytes(kNoCard, kNoCard, "one"),
       ""},
      {"room linked to itself", true,
       HeaderCardBytes(21, 219) + RoomCardBytes(21, kNoCard, "Loop", "none.msg"),
       room_lines("Loop") + std::string(kBrokenRoomLink)},
      {"room linked backward", true,
       HeaderCardBytes(219, 417) + RoomCardBytes(219, kNoCard, "One", "none.msg") +
           RoomCardBytes(21, 21, "Two", "none.msg"),
       room_lines("One") + room_lines("Two") + std::string(kBrokenRoomLink)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("none.msg", empty_messages);
    WriteFile("sound.msg", sound_messages);
    WriteFile("crafted.tst", c.bytes);
    // A walk caught in a loop would never return to the test, so the listings run in a child
    // process that can be stopped from outside.
    const ChildResult run = RunChild(
        [&] {
          if (c.rooms) {
            FloorCard floor;
            SetTextKeepingTail(floor.file_name, "crafted.tst");
            floor.ListRooms();
          } else {
            // One RoomCard lists both files, because the leftovers of the first listing are part
            // of what the second one is tested against.
            RoomCard room;
            SetTextKeepingTail(room.file_name, "sound.msg");
            room.ListMessages();
            SetTextKeepingTail(room.file_name, "crafted.tst");
            room.ListMessages();
          }
        },
        kEndlessWalk);
    EXPECT_TRUE(run.EndedCleanly()) << "the walk did not end";
    // The cut keeps a runaway listing from flooding the failure message. The expected texts are
    // far shorter than 4096 bytes, so a correct listing is still compared whole.
    EXPECT_EQ(run.out.substr(0, 4096), (c.rooms ? "" : sound_lines) + c.expected);
  }
}

}  // namespace
}  // namespace cardfile
