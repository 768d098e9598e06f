/*
 * Checks the 21-byte header that precedes a card's body on disk: how its date is shown, how it is
 * saved and loaded, how it links to its neighbours, and what happens when writes fail. The cases
 * that need a file make one in the working directory and open it through the fixture at a chosen
 * position, because LoadHeader reads from wherever the handle stands. PositionOf then tells where
 * a call left the handle, which the code that handles the body depends on. The failing-write case
 * alone swaps the system call table, and restores it before the file is read again.
 */
#include "cardfile/CardHead.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "cardfile/FileAccess.h"
#include "cardfile/TimeDate.h"
#include "frame/SystemCalls.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/CardImage.h"

namespace cardfile {
namespace {

using testsupport::AsBytes;
using testsupport::Bytes;
using testsupport::CaptureOutput;
using testsupport::CardHeaderBytes;
using testsupport::InWorkDir;
using testsupport::PositionOf;
using testsupport::ReadFileBytes;
using testsupport::StampBytes;
using testsupport::SystemCallsGuard;
using testsupport::WriteFileBytes;

// The card header alone, as no card kind adds anything to it.
class TestCard final : public CardHeader {
 public:
  TestCard() = default;
};

class CardHeaderTest : public InWorkDir {
 protected:
  void TearDown() override {
    // A test that opens no file leaves kNoHandle here, so the close is conditional. It comes
    // before the base class's own TearDown.
    if (handle_ != kNoHandle) CloseHandle(handle_);
    InWorkDir::TearDown();
  }

  // Opens name, which must exist, at position pos.
  void OpenAt(const char* name, FilePos pos) {
    OpenHandle(handle_, name, kOpenReadWrite);
    // A fatal failure returns from this helper only, not from the test. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE, or they would go on with no handle.
    ASSERT_NE(handle_, kNoHandle);
    SeekHandle(handle_, kFromStart, pos);
  }

  FileHandle handle_ = kNoHandle;
};

// The year is shown as years since 1900, not cut to two digits: 2005 gives 105, which widens the
// field. 2028 is 128 years on and comes out as 0, so the stamp's year wraps at 128.
TEST_F(CardHeaderTest, ShowDateGivesBlankPaddedNumbers) {
  const struct {
    CivilTime day;
    std::string shown;
  } cases[] = {
      {{1995, 3, 7}, " 95- 3- 7 "},
      {{2005, 11, 23}, " 105-11-23 "},
      {{2028, 1, 1}, "  0- 1- 1 "},
  };
  for (const auto& c : cases) {
    TestCard card;
    card.datestamp = MakeDateStamp(c.day);
    const auto captured = CaptureOutput([&card] { card.ShowDate(); });
    EXPECT_EQ(captured.out, c.shown);
    EXPECT_EQ(captured.err, "");
  }
}

// Two cards are laid behind 21 zero bytes. The first has its header at 21 and its body at 42; the
// second has its header at 63, which ends at 84. Saving the second must also write 63 into the
// first card's nxt_infile, at bytes 26 to 29 of the file.
TEST_F(CardHeaderTest, SaveHeaderWritesTheHeaderAndLinksThePreviousCard) {
  WriteFileBytes("cards.tst", Bytes(21, 0));
  ASSERT_NO_FATAL_FAILURE(OpenAt("cards.tst", 21));

  TestCard first;
  first.startflag = {'T', 'E', 'S', 'T', '\0'};
  TestCard second;
  second.startflag = {'C', 'A', 'R', 'D', '2'};
  FilePos tail_card = 21;
  FilePos tail_byte = 21;
  FilePos after_first = 0;
  FilePos after_second = 0;
  const auto captured = CaptureOutput([&] {
    // A new position equal to the previous card's position marks the first card of a file: it gets
    // kNoCard as prv_infile and no earlier card is patched.
    first.SaveHeader(handle_, 21, tail_card, tail_byte, 21);
    after_first = PositionOf(handle_);
    const std::array<std::byte, 21> body{};
    std::uint16_t done = 0;
    WriteBytes(handle_, body, done);
    // SaveHeader has already moved tail_byte from 21 to 42 for the header. Whoever writes the body
    // adds its size, here giving 63, where the next header goes.
    tail_byte += 21;

    second.SaveHeader(handle_, 63, tail_card, tail_byte, kPlaceBodySize);
    // The patch of the first card is the last write, so the handle ends at 21 + 5 + 4 = 30 and not
    // at the second card's body. A caller must seek to 84 before writing that body.
    after_second = PositionOf(handle_);
  });
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(captured.err, "");
  EXPECT_EQ(tail_card, 21) << "SaveHeader changed prevPos";
  EXPECT_EQ(tail_byte, 84);
  EXPECT_EQ(after_first, 42);
  EXPECT_EQ(after_second, 30) << "not behind the patched nxt_infile";
  EXPECT_EQ(first.prv_infile, kNoCard);
  EXPECT_EQ(second.nxt_infile, kNoCard);
  EXPECT_EQ(second.prv_infile, 21);

  // The first card's nxt_infile was patched when the second card came.
  const std::string expected =
      std::string(21, '\0') +
      CardHeaderBytes(std::string_view("TEST\0", 5), 63, 0, StampBytes(first.datestamp), 21) +
      std::string(21, '\0') + CardHeaderBytes("CARD2", 0, 21, StampBytes(second.datestamp), 177);
  EXPECT_EQ(ReadFileBytes("cards.tst"), AsBytes(expected));

  // And back: a fresh card gets what was saved.
  const struct {
    FilePos pos;
    const TestCard& saved;
    // The expected link is given apart from the saved card, because the second SaveHeader patches
    // the first card on disk and has no access to the object first.
    FilePos nxt;
    std::uint16_t bodysize;
  } loads[] = {{21, first, 63, 21}, {63, second, 0, kPlaceBodySize}};
  for (const auto& l : loads) {
    // SeekHandle writes the resulting position back into its argument, so it needs a variable that
    // may change.
    FilePos pos = l.pos;
    SeekHandle(handle_, kFromStart, pos);
    TestCard loaded;
    std::uint16_t bodysize = 0;
    loaded.LoadHeader(handle_, bodysize);
    EXPECT_EQ(loaded.startflag, l.saved.startflag) << l.pos;
    EXPECT_EQ(loaded.nxt_infile, l.nxt) << l.pos;
    EXPECT_EQ(loaded.prv_infile, l.saved.prv_infile) << l.pos;
    EXPECT_EQ(loaded.datestamp, l.saved.datestamp) << l.pos;
    EXPECT_EQ(bodysize, l.bodysize) << l.pos;
  }
}

// The clock is read before and after the save, and the card's stamp must lie between the two
// readings.
TEST_F(CardHeaderTest, SaveHeaderStampsTheCardWithTheClock) {
  WriteFileBytes("cards.tst", Bytes(21, 0));
  ASSERT_NO_FATAL_FAILURE(OpenAt("cards.tst", 21));
  TestCard card;
  DateStamp before{};
  DateStamp after{};
  FilePos tail_card = 21;
  FilePos tail_byte = 21;
  GetDateStamp(before);
  card.SaveHeader(handle_, 21, tail_card, tail_byte, 21);
  GetDateStamp(after);
  // Midnight may pass between the readings, so either date is accepted. The times are compared
  // only when both dates agree, since the minutes start again at 0 on a new day.
  EXPECT_TRUE(card.datestamp.date == before.date || card.datestamp.date == after.date);
  if (before.date == after.date) {
    EXPECT_GE(card.datestamp.minutes * 60000L + card.datestamp.millis,
              before.minutes * 60000L + before.millis);
    EXPECT_LE(card.datestamp.minutes * 60000L + card.datestamp.millis,
              after.minutes * 60000L + after.millis);
  }
}

// The two links and the body size use different byte values, so a field read in the wrong order or
// from the wrong offset shows up. The next card's position follows from the sizes: 21 + 21 + 177 =
// 219.
TEST_F(CardHeaderTest, LoadHeaderReadsTheDiskOrder) {
  const std::string file = std::string(21, '\0') +
                           CardHeaderBytes(std::string_view("ROOM\0", 5), 219, 0x01020304,
                                           std::string_view("\x67\xBE\x4D\x03\x9A\x24", 6), 177) +
                           std::string(177, 'b');
  WriteFileBytes("room.tst", AsBytes(file));
  ASSERT_NO_FATAL_FAILURE(OpenAt("room.tst", 21));

  TestCard card;
  std::uint16_t bodysize = 0;
  const auto captured = CaptureOutput([&] { card.LoadHeader(handle_, bodysize); });
  EXPECT_EQ(captured.err, "");
  EXPECT_EQ(bodysize, 177);
  EXPECT_EQ(card.headsize, 21);
  EXPECT_EQ(card.startflag, (std::array<char, 5>{'R', 'O', 'O', 'M', '\0'}));
  EXPECT_EQ(card.nxt_infile, 219);
  EXPECT_EQ(card.prv_infile, 0x01020304);
  // Each pair of bytes is a 16-bit number with the low byte first: 67 BE is 0xBE67 = 48743, 4D 03
  // is 0x034D = 845, and 9A 24 is 0x249A = 9370.
  EXPECT_EQ(card.datestamp, (DateStamp{48743, 845, 9370}));
  EXPECT_EQ(PositionOf(handle_), 42) << "not at the body";
}

// The file holds exactly 21 bytes and the handle stands behind them, so every read gets nothing.
// The fields are filled with recognisable values beforehand to show that none of them is cleared.
TEST_F(CardHeaderTest, LoadHeaderAtTheEndPrintsNothingAndKeepsTheFields) {
  WriteFileBytes("header.tst", Bytes(21, 0x15));
  ASSERT_NO_FATAL_FAILURE(OpenAt("header.tst", 21));

  TestCard card;
  card.startflag = {'K', 'E', 'E', 'P', '!'};
  card.nxt_infile = 1111;
  card.prv_infile = 2222;
  card.datestamp = {1, 2, 3};
  std::uint16_t bodysize = 4321;
  const auto captured = CaptureOutput([&] { card.LoadHeader(handle_, bodysize); });
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(captured.err, "");
  EXPECT_EQ(card.startflag, (std::array<char, 5>{'K', 'E', 'E', 'P', '!'}));
  EXPECT_EQ(card.nxt_infile, 1111);
  EXPECT_EQ(card.prv_infile, 2222);
  EXPECT_EQ(card.datestamp, (DateStamp{1, 2, 3}));
  EXPECT_EQ(bodysize, 4321);
  EXPECT_EQ(card.headsize, 21);
}

TEST_F(CardHeaderTest, LoadHeaderCutShortReplacesOnlyTheBytesThere) {
  Bytes file(21, 0);
  file.insert(file.end(), {'A', 'B', 'C', 'D', 'E', 0x11, 0x22});
  WriteFileBytes("short.tst", file);
  ASSERT_NO_FATAL_FAILURE(OpenAt("short.tst", 21));

  TestCard card;
  card.nxt_infile = 0x7F7F7F7F;
  card.prv_infile = 2222;
  std::uint16_t bodysize = 4321;
  const auto captured = CaptureOutput([&] { card.LoadHeader(handle_, bodysize); });
  EXPECT_EQ(captured.err, "");
  EXPECT_EQ(card.startflag, (std::array<char, 5>{'A', 'B', 'C', 'D', 'E'}));
  // Only two bytes of the link were left in the file. They replace its two low bytes, 0x11 and
  // then 0x22, while the upper 0x7F7F stays from before.
  EXPECT_EQ(card.nxt_infile, 0x7F7F2211);
  EXPECT_EQ(card.prv_infile, 2222);
  EXPECT_EQ(bodysize, 4321);
}

TEST_F(CardHeaderTest, NextAndPrevCardStopAtTheEndsWithoutMoving) {
  WriteFileBytes("chain.tst", Bytes(84, 0));
  ASSERT_NO_FATAL_FAILURE(OpenAt("chain.tst", 30));
  TestCard card;  // a card alone in its file: no links either way
  EXPECT_FALSE(card.NextCard(handle_));
  EXPECT_EQ(PositionOf(handle_), 30);
  EXPECT_FALSE(card.PrevCard(handle_));
  EXPECT_EQ(PositionOf(handle_), 30);

  card.nxt_infile = 63;
  card.prv_infile = 21;
  EXPECT_TRUE(card.NextCard(handle_));
  EXPECT_EQ(PositionOf(handle_), 63);
  EXPECT_EQ(card.nxt_infile, 63);
  EXPECT_TRUE(card.PrevCard(handle_));
  EXPECT_EQ(PositionOf(handle_), 21);
  EXPECT_EQ(card.prv_infile, 21);
}

// The answer tells whether there was a link to follow, not whether the seek worked. A caller that
// needs to know must look at nxt_infile, which is -1 afterwards.
TEST_F(CardHeaderTest, NextCardAnswersTrueEvenWhenTheSeekFails) {
  TestCard card;
  card.nxt_infile = 63;
  EXPECT_TRUE(card.NextCard(kNoHandle));
  EXPECT_EQ(card.nxt_infile, -1) << "the link takes the position the seek reports";
}

// WriteFailing has the signature of the write call and no room for the error, so the test passes
// it through this variable.
int g_write_errno = 0;
long WriteFailing(int, const void*, std::size_t) {
  errno = g_write_errno;
  return -1;
}

// One failed write does not stop the ones after it: each field reports its own message, with no
// line end between them. The sixth message belongs to the patch of the previous card, so it is
// missing when the new and previous positions are equal.
TEST_F(CardHeaderTest, EveryWriteFailingGivesEveryMessageAndStillAdvances) {
  const std::string five =
      "CardHeader.SaveHeader Crashola #1!  Unable to save startflag!"
      "CardHeader.SaveHeader Crashola #2!  Unable to save nxt_infile ptr"
      "CardHeader.SaveHeader Crashola #3!  Unable to save prv_infile ptr"
      "CardHeader.SaveHeader Crashola #4!  Unable to save datestamp"
      "CardHeader.SaveHeader Crashola #5!  Unable to save bodysize";
  const std::string six = five + "CardHeader.SaveHeader Crashola #6!  Unable to update pointers!";
  const struct {
    int error;
    FilePos new_pos;
    FilePos prev_pos;
    const std::string& messages;
  } cases[] = {
      {EBADF, 63, 21, six},
      {ENOSPC, 63, 21, six},
      {ENOSPC, 21, 21, five},  // the first card has nothing to link
  };
  const Bytes before(63, 0x5A);
  WriteFileBytes("full.tst", before);
  ASSERT_NO_FATAL_FAILURE(OpenAt("full.tst", 0));
  for (const auto& c : cases) {
    g_write_errno = c.error;
    SystemCalls calls = PosixSystemCalls();
    calls.write = WriteFailing;
    TestCard card;
    FilePos pos = c.new_pos;
    SeekHandle(handle_, kFromStart, pos);
    FilePos prev_pos = c.prev_pos;
    FilePos tail_byte = c.new_pos;
    testsupport::Captured captured;
    {
      // The failing write is installed only around the save, so the file can be read with the real
      // calls afterwards.
      SystemCallsGuard guard(calls);
      captured = CaptureOutput(
          [&] { card.SaveHeader(handle_, c.new_pos, prev_pos, tail_byte, kMessageBodySize); });
    }
    EXPECT_EQ(captured.err, c.messages) << c.error << " at " << c.new_pos;
    EXPECT_EQ(captured.out, "");
    // tail_byte counts the header even though no byte of it was written, for example from 63 to
    // 84.
    EXPECT_EQ(tail_byte, c.new_pos + 21);
    EXPECT_EQ(prev_pos, c.prev_pos);
    EXPECT_EQ(card.prv_infile, c.new_pos == c.prev_pos ? kNoCard : c.prev_pos);
  }
  EXPECT_EQ(ReadFileBytes("full.tst"), before);
}

}  // namespace
}  // namespace cardfile
