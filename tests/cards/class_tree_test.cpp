// The card classes in the class model: the type test over the real class
// tree, the descriptors, and what each card builds when it is created.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/CardHead.h"
#include "cardfile/FirstCard.h"
#include "cardfile/FloorCard.h"
#include "cardfile/Frame.h"
#include "cardfile/MsgCard.h"
#include "cardfile/Objects.h"
#include "cardfile/RoomCard.h"
#include "tests/support/KindCases.h"

namespace cardfile {
namespace {

using testsupport::KindCase;
using testsupport::KindCaseName;
using testsupport::KindTest;

// Each entry gives a class, a target and whether the class counts as the target. A class matches
// itself and its base, but not a sibling, a derived class or the root of the other tree. A null
// target is answered with false, whereas a null class halts the program, which needs the death
// test below.
const std::vector<KindCase>& KindCases() {
  static const std::vector<KindCase> cases = {
      {"RoomIsCardHeader", &RoomCard::kDescriptor, &CardHeader::kDescriptor, true},
      {"FloorIsCardHeader", &FloorCard::kDescriptor, &CardHeader::kDescriptor, true},
      {"MessageIsCardHeader", &MessageCard::kDescriptor, &CardHeader::kDescriptor, true},
      {"RoomIsRoom", &RoomCard::kDescriptor, &RoomCard::kDescriptor, true},
      {"CardHeaderIsCardHeader", &CardHeader::kDescriptor, &CardHeader::kDescriptor, true},
      {"FirstCardIsFirstCard", &FirstCard::kDescriptor, &FirstCard::kDescriptor, true},
      {"RoomIsNotFloor", &RoomCard::kDescriptor, &FloorCard::kDescriptor, false},
      {"FloorIsNotRoom", &FloorCard::kDescriptor, &RoomCard::kDescriptor, false},
      {"RoomIsNotMessage", &RoomCard::kDescriptor, &MessageCard::kDescriptor, false},
      {"FirstCardIsNotCardHeader", &FirstCard::kDescriptor, &CardHeader::kDescriptor, false},
      {"CardHeaderIsNotFirstCard", &CardHeader::kDescriptor, &FirstCard::kDescriptor, false},
      {"BaseIsNotDerived", &CardHeader::kDescriptor, &RoomCard::kDescriptor, false},
      {"NullTargetIsNoClass", &RoomCard::kDescriptor, nullptr, false},
  };
  return cases;
}

// Runs once for each entry of KindCases through the instantiation below, so a new case needs only
// a new entry.
TEST_P(KindTest, Answers) {
  ExpectAnswer();
}

INSTANTIATE_TEST_SUITE_P(Cards, KindTest, ::testing::ValuesIn(KindCases()), KindCaseName);

// The halt ends the process, so the call runs in a child, whose exit code and error text are
// matched. The anchors allow no other output, while the line number and the address may vary
// within their digit patterns.
TEST(KindTestDeathTest, NullClassHalts) {
  EXPECT_EXIT(IsKindOf(nullptr, &CardHeader::kDescriptor), ::testing::ExitedWithCode(kExitFatal),
              "^\r\n--- HALTED\r\nModule Objects, Line [0-9]{4}\r\nPC Adrs = "
              "[0-9A-F]{4}:[0-9A-F]{4}\r\n$");
}

// A null base marks a root. CardHeader and FirstCard are two separate roots, which is why the type
// test answers false between them in both directions.
TEST(ClassDescriptors, DescribeTheCardTree) {
  EXPECT_EQ(CardHeader::kDescriptor.base, nullptr);
  EXPECT_EQ(FirstCard::kDescriptor.base, nullptr);
  EXPECT_EQ(MessageCard::kDescriptor.base, &CardHeader::kDescriptor);
  EXPECT_EQ(RoomCard::kDescriptor.base, &CardHeader::kDescriptor);
  EXPECT_EQ(FloorCard::kDescriptor.base, &CardHeader::kDescriptor);
  EXPECT_EQ(FloorCard::kDescriptor.object_size, sizeof(FloorCard));
  EXPECT_EQ(RoomCard::kDescriptor.name, "RoomCard");
}

// Zero in both links means that the card has no neighbour yet. The header size of 21 is also the
// distance from the start of a stored card to its body.
void ExpectFreshHeader(const CardHeader& card) {
  EXPECT_EQ(card.nxt_infile, 0);
  EXPECT_EQ(card.prv_infile, 0);
  EXPECT_EQ(card.headsize, 21);
}

// Creating a floor must also create what it works with: its room file, a work room, and inside
// that a message file and a work message. The ASSERT checks come before the pointers are followed.
TEST(CardObjects, FloorBuildsItsRoomAndMessage) {
  std::unique_ptr<FloorCard> floor;
  New(floor);
  ASSERT_NE(floor, nullptr);
  EXPECT_NE(floor->roomfile, nullptr);
  ASSERT_NE(floor->workroom, nullptr);
  EXPECT_NE(floor->workroom->msgfile, nullptr);
  ASSERT_NE(floor->workroom->workmsg, nullptr);

  ExpectFreshHeader(*floor);
  ExpectFreshHeader(*floor->workroom);
  ExpectFreshHeader(*floor->workroom->workmsg);
  // The length of 13 takes in the terminating null after the 12 characters, so the comparison also
  // proves that the name ends there.
  constexpr std::string_view kRoomFile("flr-room.tst\0", 13);
  EXPECT_EQ(std::string_view(floor->file_name.data(), kRoomFile.size()), kRoomFile);
  const std::array<char, 5> message_flag = {'M', 'S', 'G', ' ', '\0'};
  EXPECT_EQ(floor->workroom->workmsg->startflag, message_flag);

  // Dispose has to leave the pointer null, not merely destroy the object.
  Dispose(floor);
  EXPECT_EQ(floor, nullptr);
}

// A room builds its own message file and work message without a floor. Only the room is disposed
// of by hand; the unique_ptr owners release the others at the end of the test.
TEST(CardObjects, MessageAndRoomStandAlone) {
  std::unique_ptr<MessageCard> msg;
  std::unique_ptr<RoomCard> room;
  std::unique_ptr<FirstCard> first;
  New(msg);
  New(room);
  New(first);
  ExpectFreshHeader(*msg);
  ExpectFreshHeader(*room);
  EXPECT_EQ(msg->startflag, (std::array<char, 5>{'M', 'S', 'G', ' ', '\0'}));
  EXPECT_NE(room->msgfile, nullptr);
  EXPECT_NE(room->workmsg, nullptr);
  EXPECT_NE(first, nullptr);
  Dispose(room);
  EXPECT_EQ(room, nullptr);
}

}  // namespace
}  // namespace cardfile
