// Runs whose card files exist already or are shared: a second run in the
// same directory, two rooms with one message file, and a message file that
// is the room file itself.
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
using testsupport::EntriesOf;
using testsupport::FileMatchesImage;
using testsupport::InputOf;
using testsupport::kFirstHandle;
using testsupport::kHeaderCardLength;
using testsupport::kNextAt;
using testsupport::kNoHandle;
using testsupport::ListedMessages;
using testsupport::ListedRoom;
using testsupport::OpenFailure;
using testsupport::ReadCardAt;
using testsupport::ReadFile;
using testsupport::ReadHeaderCard;
using testsupport::RoomLines;
using testsupport::RunProgram;
using testsupport::ShownDate;
using testsupport::StandardRooms;
using testsupport::TempDir;
using testsupport::TodayDateWord;
using testsupport::Visible;

// Den and Cellar reuse the message files of the standard rooms Hall and Kitchen while Loft names a
// new one, so one run both appends and creates. The lengths matter too: a text leaves old letters
// in its field only when it is at least two characters shorter than the one typed before it,
// because its NUL covers one more.
std::vector<RoomLines> SecondRooms() {
  return {
      {"Den", "h.msg", {"ten", "eleven", "twelve"}},
      {"Cellar", "k.msg", {"red", "green", "blue"}},
      {"Loft", "l.msg", {"up", "down", "out"}},
  };
}

// The cards of before, untouched but for the one link an append may patch:
// the old tail card's next link, which must now lead to the first new card.
void ExpectOldCardsKept(const std::string& before, const std::string& after) {
  // A file that did not grow has no new card to link to. The assertion leaves only this helper, so
  // the caller still goes on to its other files.
  ASSERT_GT(after.size(), before.size());
  const auto old_tail = static_cast<std::size_t>(ReadHeaderCard(before).tail_card);
  std::string kept = after.substr(0, before.size());
  // Links are byte offsets from the start of the file and new cards go at its end. If the old file
  // had 500 bytes, its tail card must now give 500 as the next card.
  EXPECT_EQ(ReadCardAt(kept, old_tail).next, static_cast<std::int32_t>(before.size()));
  const std::size_t link = old_tail + kNextAt;
  // With the four old link bytes put back, the kept part has to equal the old contents exactly.
  // The header card stays out of the comparison because its tail_card moves when cards are
  // appended.
  kept.replace(link, 4, before, link, 4);
  EXPECT_EQ(kept.substr(kHeaderCardLength), before.substr(kHeaderCardLength));
}

TEST(ProgramSharedFiles, SecondRunAppendsAfterTheFirst) {
  TempDir dir;
  // Taken before the first run and compared after the second, since the cards and the listing
  // carry the date. Runs on both sides of midnight would match no image built with a single date.
  const std::uint16_t today = TodayDateWord();
  const ChildResult first = RunProgram(dir.path(), InputOf(StandardRooms()));
  ASSERT_TRUE(first.exited);
  ASSERT_EQ(first.status, 0);
  // The copies have to be made between the runs: the second run changes the room file, h.msg and
  // k.msg in place.
  const std::string rooms_before = ReadFile(dir / "flr-room.tst");
  const std::string hall_before = ReadFile(dir / "h.msg");
  const std::string kitchen_before = ReadFile(dir / "k.msg");
  const std::string attic_before = ReadFile(dir / "a.msg");

  const ChildResult second = RunProgram(dir.path(), InputOf(SecondRooms()));
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the runs";
  ASSERT_TRUE(second.exited);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");

  const std::string d = ShownDate(today);
  const std::vector<std::string> hall{"one", "two", "three", "ten", "eleven", "twelve"};
  const std::vector<std::string> kitchen{"four", "five", "six", "red", "green", "blue"};
  // In Dialogue, kNoHandle stands for a file that exists already and kFirstHandle for one the run
  // creates, here l.msg alone. The listing starts with the rooms of the first run, and rooms that
  // share a file both show all six of its messages, so Hall lists "ten" although it was typed for
  // Den.
  const std::string expected =
      Dialogue(kNoHandle, SecondRooms(), {kNoHandle, kNoHandle, kFirstHandle}) +
      ListedRoom(d, "Hall", "h.msg") + ListedMessages(d, hall) + ListedRoom(d, "Kitchen", "k.msg") +
      ListedMessages(d, kitchen) + ListedRoom(d, "Attic", "a.msg") +
      ListedMessages(d, {"seven", "eight", "nine"}) + ListedRoom(d, "Den", "h.msg") +
      ListedMessages(d, hall) + ListedRoom(d, "Cellar", "k.msg") + ListedMessages(d, kitchen) +
      ListedRoom(d, "Loft", "l.msg") + ListedMessages(d, {"up", "down", "out"});
  EXPECT_EQ(second.out, expected) << Visible(second.out);

  EXPECT_EQ(EntriesOf(dir.path()),
            (std::set<std::string>{"flr-room.tst", "h.msg", "k.msg", "a.msg", "l.msg"}));
  // "Attic" was typed over "Kitchen" in the first run: five letters and a NUL cover six of the
  // seven characters and leave the "n". The explicit length keeps std::string from stopping at
  // that NUL.
  EXPECT_TRUE(
      FileMatchesImage(dir / "flr-room.tst", CardImage(today)
                                                 .AddRoom("Hall", "h.msg")
                                                 .AddRoom("Kitchen", "k.msg")
                                                 .AddRoom(std::string("Attic\0n", 7), "a.msg")
                                                 .AddRoom("Den", "h.msg")
                                                 .AddRoom("Cellar", "k.msg")
                                                 .AddRoom(std::string("Loft\0r", 6), "l.msg")));
  // Fields are stored whole: "red" typed over "twelve" keeps its tail, and
  // so do "up" over "blue" and "Loft" over "Cellar".
  CardImage hall_image(today);
  // Plain texts are enough here, as within each run no text for this file is shorter than the one
  // before it.
  for (const std::string& text : hall) hall_image.AddMessage(text);
  EXPECT_TRUE(FileMatchesImage(dir / "h.msg", hall_image));
  // "blue" needs no tail although it follows the longer "green": its NUL lands on the "n", the
  // last letter. "red" is three shorter than "twelve", so "ve" survives behind its NUL.
  EXPECT_TRUE(FileMatchesImage(dir / "k.msg", CardImage(today)
                                                  .AddMessage("four")
                                                  .AddMessage("five")
                                                  .AddMessage("six")
                                                  .AddMessage(std::string("red\0ve", 6))
                                                  .AddMessage("green")
                                                  .AddMessage("blue")));
  EXPECT_TRUE(FileMatchesImage(
      dir / "l.msg",
      CardImage(today).AddMessage(std::string("up\0e", 4)).AddMessage("down").AddMessage("out")));

  {
    // The helper fails at the same lines for every file, so the trace says which one was being
    // compared. Each block ends its trace before the next begins.
    SCOPED_TRACE("flr-room.tst");
    ExpectOldCardsKept(rooms_before, ReadFile(dir / "flr-room.tst"));
  }
  {
    SCOPED_TRACE("h.msg");
    ExpectOldCardsKept(hall_before, ReadFile(dir / "h.msg"));
  }
  {
    SCOPED_TRACE("k.msg");
    ExpectOldCardsKept(kitchen_before, ReadFile(dir / "k.msg"));
  }
  // The second run lists Attic but adds nothing to it, so here even the header card must be
  // unchanged.
  EXPECT_EQ(ReadFile(dir / "a.msg"), attic_before);
}

TEST(ProgramSharedFiles, TwoRoomsShareOneMessageFile) {
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  std::vector<RoomLines> rooms = StandardRooms();
  // Kitchen now finds the file that Hall created moments earlier in the same run, which is why its
  // place in Dialogue below holds kNoHandle.
  rooms[1].file = "h.msg";
  const ChildResult run = RunProgram(dir.path(), InputOf(rooms));
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");

  const std::string d = ShownDate(today);
  // Both rooms list all six messages in the order typed. Hall shows Kitchen's too, because the
  // listing comes after the whole dialogue.
  const std::vector<std::string> shared{"one", "two", "three", "four", "five", "six"};
  EXPECT_EQ(run.out, Dialogue(kFirstHandle, rooms, {kFirstHandle, kNoHandle, kFirstHandle}) +
                         ListedRoom(d, "Hall", "h.msg") + ListedMessages(d, shared) +
                         ListedRoom(d, "Kitchen", "h.msg") + ListedMessages(d, shared) +
                         ListedRoom(d, "Attic", "a.msg") +
                         ListedMessages(d, {"seven", "eight", "nine"}))
      << Visible(run.out);

  // No k.msg may appear, since no room names it any more.
  EXPECT_EQ(EntriesOf(dir.path()), (std::set<std::string>{"flr-room.tst", "h.msg", "a.msg"}));
  CardImage shared_image(today);
  for (const std::string& text : shared) shared_image.AddMessage(text);
  EXPECT_TRUE(FileMatchesImage(dir / "h.msg", shared_image));
  EXPECT_TRUE(
      FileMatchesImage(dir / "flr-room.tst", CardImage(today)
                                                 .AddRoom("Hall", "h.msg")
                                                 .AddRoom("Kitchen", "h.msg")
                                                 .AddRoom(std::string("Attic\0n", 7), "a.msg")));
}

// The messages of Kitchen go into the room file, between the rooms. Both
// walks then meet cards of the other kind: the message walk shows each card's
// first 21 body bytes as a text, and the room walk takes each message card
// with what follows it as a room whose message file name is empty.
TEST(ProgramSharedFiles, MessageFileNamedAsTheRoomFile) {
  TempDir dir;
  const std::uint16_t today = TodayDateWord();
  std::vector<RoomLines> rooms = StandardRooms();
  // The room file is already there when Kitchen names it as its message file, so its messages are
  // appended behind the two room cards written so far, and Attic's card follows them.
  rooms[1].file = "flr-room.tst";
  const ChildResult run = RunProgram(dir.path(), InputOf(rooms));
  if (TodayDateWord() != today) GTEST_SKIP() << "the date changed during the run";
  // Checked first so that a walk that never finishes in the mixed chain is reported as a timeout
  // and not just as a missing exit.
  ASSERT_FALSE(run.timed_out);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 0);

  EXPECT_EQ(EntriesOf(dir.path()), (std::set<std::string>{"flr-room.tst", "h.msg", "a.msg"}));
  // One chain through all six cards, linked both ways.
  const CardImage image =
      CardImage(today)
          .AddRoom("Hall", "h.msg")
          .AddRoom("Kitchen", "flr-room.tst")
          .AddMessage("four")
          .AddMessage("five")
          .AddMessage("six")
          .AddRoom(std::string("Attic\0n", 7), std::string("a.msg\0om.tst", 12));
  // Attic's file name was typed over "flr-room.tst". "a.msg" and its NUL cover six of the twelve
  // characters, which leaves "om.tst" in the stored field.
  EXPECT_TRUE(FileMatchesImage(dir / "flr-room.tst", image));
  EXPECT_EQ(image.TailByte(), 741);

  const std::string d = ShownDate(today);
  // Kitchen's walk starts at the head of the shared chain and so passes all six cards, its own
  // room card and the later Attic included. The room walk passes the same six, and the three
  // message cards give a room line with no messages below it.
  EXPECT_EQ(run.out,
            Dialogue(kFirstHandle, rooms, {kFirstHandle, kNoHandle, kFirstHandle}) +
                ListedRoom(d, "Hall", "h.msg") + ListedMessages(d, {"one", "two", "three"}) +
                ListedRoom(d, "Kitchen", "flr-room.tst") +
                ListedMessages(d, {"Hall", "Kitchen", "four", "five", "six", "Attic"}) +
                ListedRoom(d, "four", "") + ListedRoom(d, "five", "") + ListedRoom(d, "six", "") +
                ListedRoom(d, "Attic", "a.msg") + ListedMessages(d, {"seven", "eight", "nine"}))
      << Visible(run.out);
  // Each message card taken as a room names no file, which cannot be opened.
  EXPECT_EQ(run.err, OpenFailure() + OpenFailure() + OpenFailure());
}

}  // namespace
}  // namespace cardfile
