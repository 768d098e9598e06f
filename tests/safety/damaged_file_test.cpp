// An append to a file that is no sound card file must not touch it: the
// header card's fields would send the card and the link patch to arbitrary
// places of someone else's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfile/FirstCard.h"
#include "cardfile/FloorCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "tests/safety/SafetySupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::Captured;
using testsupport::CaptureOutput;
using testsupport::CardChain;
using testsupport::CardSet;
using testsupport::HeaderCardBytes;
using testsupport::MessageCardBytes;
using testsupport::ReadChain;
using testsupport::ReadFile;
using testsupport::SetTextPadded;
using testsupport::Tail;
using testsupport::WorkDir;
using testsupport::WriteFile;

// Each test writes a card file byte by byte under one name, runs a single append on it through the
// card classes with the output captured, then compares the diagnostics and the bytes left on disk.
// One table supplies the card kinds with their exact refusals, another the broken files, and the
// first test crosses the two. The other tests take the edges of a sound file: leftovers behind its
// last card, and a file so long that the new card just fits or just does not.
const std::string kVictim = "victim";

// The values serve as indexes into kKinds, so a new kind goes at the same place in both.
enum class Kind { kMessage, kRoom, kFloor };

struct KindCase {
  Kind kind;
  const char* name;
  const char* refusal;
  const char* too_far;  // the refusal of a card that would pass the largest position
};

// In the order of Kind.
const KindCase kKinds[] = {
    {Kind::kMessage, "message",
     "MessageCard.SaveSelf Crashola #2!  Unable to append to a damaged card file!",
     "MessageCard.SaveSelf Crashola #3!  Unable to append past the largest file position!"},
    {Kind::kRoom, "room",
     "RoomCard.SaveSelf Crashola #2!  Unable to append to a damaged card file!",
     "RoomCard.SaveSelf Crashola #3!  Unable to append past the largest file position!"},
    {Kind::kFloor, "floor",
     "FloorCard.SaveSelf Crashola #2!  Unable to append to a damaged card file!",
     "FloorCard.SaveSelf Crashola #3!  Unable to append past the largest file position!"},
};

// Appends one card of the kind to the file as the card classes do it.
void Append(const std::string& name, Kind kind, const std::string& text) {
  // Built anew on each call, so no text or file name carries over from the append before.
  const CardSet cards;
  switch (kind) {
    case Kind::kMessage:
      // For messages and rooms the parent card names the file: the room for a message, the floor
      // for a room.
      SetTextPadded(cards.room->file_name, name);
      SetTextPadded(cards.msg->bodytext, text);
      cards.room->AddMessage(*cards.msg);
      break;
    case Kind::kRoom:
      SetTextPadded(cards.floor->file_name, name);
      SetTextPadded(cards.room->room_name, text);
      cards.floor->AddRoom(*cards.room);
      break;
    case Kind::kFloor: {
      // A floor card is saved straight into a FirstCard, so the opening and closing that bracket
      // SaveSelf are done here.
      FirstCard file;
      SetTextPadded(cards.floor->floor_name, text);
      file.OpenFileForAppend(name);
      cards.floor->SaveSelf(file);
      file.CloseFile();
      break;
    }
  }
}

// 42 bytes, so a header card plus this card makes a file of 63 bytes. It must stay above kDamaged,
// whose initializers read it, since objects in one file are initialized in order.
const std::string kOneCard = MessageCardBytes(0, 0, "first");

struct DamagedCase {
  const char* what;
  std::string bytes;
};

// Most entries pair a bad TailCard or TailByte with one good card at 21 to 63. TailByte 105, for
// example, lies 42 bytes past the end of such a file, and TailCard 21 with TailByte 30 leaves 9
// bytes for a card whose header alone takes 21.
const DamagedCase kDamaged[] = {
    {"a plain text file", "Dear diary,\nto-day I wrote a card file library. It was hard.\n"},
    {"an empty file", ""},
    {"a file shorter than a header card", HeaderCardBytes(21, 21).substr(0, 13)},
    {"TailByte past the end of the file", HeaderCardBytes(21, 105) + kOneCard},
    {"a negative TailByte", HeaderCardBytes(21, -42) + kOneCard},
    {"HeadCard not 21",
     HeaderCardBytes({.head_card = 0, .head_byte = 21, .tail_card = 21, .tail_byte = 63}) +
         kOneCard},
    {"TailCard inside the header card", HeaderCardBytes(0, 63) + kOneCard},
    {"TailCard past TailByte", HeaderCardBytes(63, 42) + kOneCard},
    {"TailCard at TailByte behind a card", HeaderCardBytes(63, 63) + kOneCard},
    {"a last card shorter than a card header", HeaderCardBytes(21, 30) + kOneCard},
};

TEST(DamagedFile, AppendLeavesEveryByteAndGivesOneDiagnostic) {
  WorkDir dir;
  for (const DamagedCase& damaged : kDamaged) {
    for (const KindCase& kind : kKinds) {
      SCOPED_TRACE(std::string(damaged.what) + ", " + kind.name);
      // Written again for every kind, so that one kind's append cannot change what the next one
      // meets.
      WriteFile(kVictim, damaged.bytes);
      const Captured run = CaptureOutput([&] { Append(kVictim, kind.kind, "intruder"); });
      // Compared whole, so a second diagnostic after the refusal fails the test as well.
      EXPECT_EQ(run.err, kind.refusal);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(ReadFile(kVictim), damaged.bytes);
    }
  }
}

// Bytes past TailByte are what an append left when it was cut off; the next
// append writes its card over them.
TEST(DamagedFile, BytesPastTailByteAreTakenOver) {
  // The header card takes 21 bytes and each message 42, so the cards start at 21 and 63 and
  // TailByte is 105.
  const std::string two_cards = HeaderCardBytes(63, 105) + MessageCardBytes(63, 0, "first") +
                                MessageCardBytes(0, 21, "second");
  // The third card covers 105 to 147. Leftovers of 10 or 41 bytes vanish under it and the file
  // ends at 147; of 100 bytes, 58 stay behind the new TailByte, which is why that case reads the
  // chain with kCutOff.
  struct {
    std::size_t leftover;
    Tail tail;
  } const cases[] = {{10, Tail::kAtEnd}, {41, Tail::kAtEnd}, {100, Tail::kCutOff}};
  WorkDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE("leftover " + std::to_string(c.leftover));
    const std::string leftover(c.leftover, '\xEE');
    WriteFile(kVictim, two_cards + leftover);
    const Captured run = CaptureOutput([&] { Append(kVictim, Kind::kMessage, "third"); });
    EXPECT_EQ(run.err, "");
    const std::string after = ReadFile(kVictim);
    const CardChain file = ReadChain(after, c.tail);
    ASSERT_TRUE(file.sound()) << file.problem;
    EXPECT_EQ(file.MessageTexts(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(file.tail_byte, 147);
    EXPECT_EQ(after.size(), std::max<std::size_t>(147, two_cards.size() + c.leftover));
    if (after.size() > 147) {
      // The append does not shorten the file: what the new card did not cover must still be there
      // unchanged.
      EXPECT_EQ(after.substr(147), std::string(c.leftover - 42, '\xEE'));
    }
  }
}

// Positions are signed 32-bit: a card must end at the largest one at most,
// or neither the link to it nor TailByte could name where it is.
TEST(DamagedFile, NoCardGoesPastTheLargestPosition) {
  // 64 bits wide, so that it can be compared with file sizes and reduced by room_left without
  // narrowing first.
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  struct {
    Kind kind;
    std::int64_t room_left;
    bool appends;
  } const cases[] = {
      {Kind::kMessage, 42, true}, {Kind::kMessage, 41, false}, {Kind::kRoom, 198, true},
      {Kind::kRoom, 197, false},  {Kind::kFloor, 0, false},
  };
  WorkDir dir;
  for (const auto& c : cases) {
    // Relies on kKinds being in the order of Kind.
    const KindCase& kind = kKinds[static_cast<int>(c.kind)];
    SCOPED_TRACE(std::string(kind.name) + ", room left " + std::to_string(c.room_left));
    // A sparse file that ends in one message card at TailCard.
    const auto length = static_cast<std::int32_t>(kLargest - c.room_left);
    const std::string header = HeaderCardBytes(length - 42, length);
    const std::string last = MessageCardBytes(0, 0, "last");
    // The open below does not truncate, so without this the cards of the case before would remain
    // in the file.
    std::filesystem::remove(kVictim);
    const int fd = open(kVictim.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, length), 0);
    ASSERT_EQ(pwrite(fd, header.data(), header.size(), 0), 21);
    // Only the 63 bytes of header and last card are written; the rest is a hole, so a file of
    // nearly 2 GiB needs next to no disk space.
    ASSERT_EQ(pwrite(fd, last.data(), last.size(), length - 42), 42);

    const Captured run = CaptureOutput([&] { Append(kVictim, c.kind, "edge"); });
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    char bytes[21];
    ASSERT_EQ(pread(fd, bytes, sizeof bytes, 0), 21);
    const std::string after(bytes, sizeof bytes);
    char link[4];
    // The link to the next card is 4 bytes long and sits 5 bytes into the last card, behind its
    // startflag. Reading just these pieces spares loading the whole file.
    ASSERT_EQ(pread(fd, link, sizeof link, length - 42 + 5), 4);
    close(fd);
    if (c.appends) {
      EXPECT_EQ(run.err, "");
      // With 42 bytes left, the card starts at 2147483605 and ends at 2147483647 exactly, which
      // becomes TailByte. With 41 left it would end one past that.
      EXPECT_EQ(after, HeaderCardBytes(length, static_cast<std::int32_t>(kLargest)));
      EXPECT_EQ(info.st_size, kLargest);
      EXPECT_EQ(
          std::string(link, 4),
          HeaderCardBytes({.head_card = length, .head_byte = 0, .tail_card = 0, .tail_byte = 0})
              .substr(0, 4));
    } else {
      EXPECT_EQ(run.err, kind.too_far);
      EXPECT_EQ(after, header);
      EXPECT_EQ(info.st_size, length);
      // The refusal has to come before the link is patched, or the last card would point at a card
      // that was never written.
      EXPECT_EQ(std::string(link, 4), std::string(4, '\0'));
    }
  }
}

}  // namespace
}  // namespace cardfile
