// A first run in an empty directory: three rooms of three messages each.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/e2e/Dialogue.h"
#include "tests/e2e/ProgramRun.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Files.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ScratchDir.h"

namespace cardfile {
namespace {

using testsupport::CardFields;
using testsupport::CardImage;
using testsupport::ChildResult;
using testsupport::EntriesOf;
using testsupport::HeaderCardFields;
using testsupport::InputOf;
using testsupport::kMessageFlag;
using testsupport::kNoFlag;
using testsupport::MatchesImage;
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

// Each test looks at another side of the same first run.
class ProgramFirstRun : public ::testing::Test {
 protected:
  // Runs before each test, and each test has its own fixture object, so the program runs afresh in
  // a new directory every time. A skip here also keeps the test body from running.
  void SetUp() override {
    today_ = TodayDateWord();
    run_ = RunProgram(dir_.path(), InputOf(StandardRooms()));
    // The date is taken before and after the run. If both agree, every stamp made in between
    // carries today_; a run across midnight could hold either date.
    if (TodayDateWord() != today_) GTEST_SKIP() << "the date changed during the run";
  }

  TempDir dir_;
  std::uint16_t today_ = 0;
  ChildResult run_;
};

TEST_F(ProgramFirstRun, TranscriptIsExact) {
  const std::string d = ShownDate(today_);

  // The status means something only if the program exited by itself, so a signal or a timeout ends
  // the test here.
  ASSERT_TRUE(run_.exited) << "signal " << run_.signal << (run_.timed_out ? ", timed out" : "");
  EXPECT_EQ(run_.status, 0);
  EXPECT_EQ(run_.err, "");
  // Enter writes nothing and a message has no prompt, so the three texts
  // and the next prompt share one line.
  const std::string expected =
      "Creating new instances\r\n"
      "...     Name: flr-room.tst\r\n"
      "...File Desc:     3 \r\n"
      "Name of Room: Hall\r\n"
      "Message Filename: h.msg\r\n"
      "...     Name: h.msg\r\n"
      "...File Desc:     3 \r\n"
      "onetwothreeName of Room: Kitchen\r\n"
      "Message Filename: k.msg\r\n"
      "...     Name: k.msg\r\n"
      "...File Desc:     3 \r\n"
      "fourfivesixName of Room: Attic\r\n"
      "Message Filename: a.msg\r\n"
      "...     Name: a.msg\r\n"
      "...File Desc:     3 \r\n"
      "seveneightnine" +
      d + "Room: Hall\r\n" + "Message File: h.msg\r\n" +  //
      d + "one\r\n" + d + "two\r\n" + d + "three\r\n" +   //
      d + "Room: Kitchen\r\n" + "Message File: k.msg\r\n" + d + "four\r\n" + d + "five\r\n" + d +
      "six\r\n" +  //
      d + "Room: Attic\r\n" + "Message File: a.msg\r\n" + d + "seven\r\n" + d + "eight\r\n" + d +
      "nine\r\n";
  // The transcript is written out in full above instead of being built with Dialogue and Listing,
  // so a mistake in those helpers cannot hide in this comparison.
  EXPECT_EQ(run_.out, expected) << Visible(run_.out);
}

TEST_F(ProgramFirstRun, RoomFileHoldsThreeLinkedRooms) {
  ASSERT_TRUE(run_.exited);
  ASSERT_EQ(run_.status, 0);

  // Comparing the whole set catches an extra file as well as a missing one.
  EXPECT_EQ(EntriesOf(dir_.path()),
            (std::set<std::string>{"flr-room.tst", "h.msg", "k.msg", "a.msg"}));
  const std::string rooms = ReadFile(dir_ / "flr-room.tst");
  // 21 bytes of header card and three cards of 21 + 177 = 198 bytes: 21 + 3 * 198 = 615. It is an
  // ASSERT because the reads below go to fixed positions and need these bytes to exist.
  ASSERT_EQ(rooms.size(), 615u);
  const HeaderCardFields header = ReadHeaderCard(rooms);
  EXPECT_EQ(header.head_card, 21);
  EXPECT_EQ(header.head_byte, 21);
  // The last card starts at 21 + 2 * 198 = 417, and the tail byte is the end of the file, 417 +
  // 198 = 615.
  EXPECT_EQ(header.tail_card, 417);
  EXPECT_EQ(header.tail_byte, 615);
  EXPECT_EQ(header.file_type, 0);
  EXPECT_EQ(header.max_size, 0);

  // A card's position and the links expected in it. Links are byte positions in the file, and 0
  // stands for no neighbour.
  struct Expected {
    std::size_t at;
    std::int32_t next;
    std::int32_t prev;
  };
  // Cards lie 198 bytes apart, at 21, 219 and 417. The middle one points to both others, the first
  // has no prev and the last no next.
  for (const Expected& card :
       {Expected{21, 219, 0}, Expected{219, 417, 21}, Expected{417, 0, 219}}) {
    SCOPED_TRACE("room card at " + std::to_string(card.at));
    const CardFields head = ReadCardAt(rooms, card.at);
    EXPECT_EQ(head.startflag, kNoFlag);
    EXPECT_EQ(head.next, card.next);
    EXPECT_EQ(head.prev, card.prev);
    EXPECT_EQ(head.bodysize, 177);
    EXPECT_EQ(head.date, today_);
  }
  // The whole fields are stored: behind "Attic" and its NUL lies the rest of
  // "Kitchen", typed earlier into the same room object.
  EXPECT_TRUE(MatchesImage(rooms, CardImage(today_)
                                      .AddRoom("Hall", "h.msg")
                                      .AddRoom("Kitchen", "k.msg")
                                      .AddRoom(std::string("Attic\0n", 7), "a.msg")));
}

// The same layout as the room file, but with message cards: the flag is kMessageFlag and the body
// is 21 bytes instead of 177.
TEST_F(ProgramFirstRun, EachMessageFileHoldsItsThreeMessages) {
  ASSERT_TRUE(run_.exited);
  ASSERT_EQ(run_.status, 0);

  for (const RoomLines& room : StandardRooms()) {
    SCOPED_TRACE(room.file);
    const std::string messages = ReadFile(dir_ / room.file);
    // A message card takes 21 + 21 = 42 bytes, so the file has 21 + 3 * 42 = 147.
    ASSERT_EQ(messages.size(), 147u);
    const HeaderCardFields header = ReadHeaderCard(messages);
    EXPECT_EQ(header.head_card, 21);
    EXPECT_EQ(header.tail_card, 105);
    EXPECT_EQ(header.tail_byte, 147);
    // Steps of 42 from the end of the header card: 21, 63, 105.
    const std::int32_t positions[] = {21, 63, 105};
    for (std::size_t i = 0; i < 3; ++i) {
      const CardFields head = ReadCardAt(messages, static_cast<std::size_t>(positions[i]));
      EXPECT_EQ(head.startflag, kMessageFlag);
      // The neighbours come from the same table, with 0 at either end. For the middle card, i = 1,
      // next is 105 and prev is 21.
      EXPECT_EQ(head.next, i < 2 ? positions[i + 1] : 0);
      EXPECT_EQ(head.prev, i > 0 ? positions[i - 1] : 0);
      EXPECT_EQ(head.bodysize, 21);
      EXPECT_EQ(head.date, today_);
    }
    // The field checks above say which link or size is off; the image also covers the texts, which
    // they do not read.
    EXPECT_TRUE(MatchesImage(messages, CardImage(today_)
                                           .AddMessage(room.messages[0])
                                           .AddMessage(room.messages[1])
                                           .AddMessage(room.messages[2])));
  }
}

// A run that ends normally leaves nothing it allocated behind, as valgrind
// sees it (where it is installed; sanitizers and valgrind do not mix).
TEST(ProgramEnd, LeavesNoMemoryBehind) {
#ifdef CARDFILE_VALGRIND
  const std::filesystem::path valgrind = CARDFILE_VALGRIND;
#else
  // An empty path stands for no valgrind in this build and leads to the skip below.
  const std::filesystem::path valgrind;
#endif
  if (testsupport::kAddressSanitizer || valgrind.empty()) {
    GTEST_SKIP() << "needs valgrind and a build without sanitizers";
  }
  TempDir dir;
  testsupport::ChildOptions options;
  // RunExecutable is called directly because valgrind is the executable here and the program only
  // its last argument. RunProgram would have set the directory, so it is set by hand.
  options.dir = dir.path();
  options.input = InputOf(StandardRooms());
  // Under valgrind a program runs many times slower, hence two minutes.
  options.timeout = std::chrono::seconds(120);
  const ChildResult run = testsupport::RunExecutable(
      valgrind,
      {"valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
       "--error-exitcode=99", testsupport::TestProgramPath().string()},
      options);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  // valgrind passes on the program's own status unless it counted an error, when it ends with 99.
  // Definite and indirect leaks count as errors, so 0 covers both the normal end and the absence
  // of such leaks; blocks still reachable at exit do not count.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("definitely lost: 0 bytes"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace cardfile
