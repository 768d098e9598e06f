// Room and floor cards: one body layout, one way of saving and loading, and
// the same dialogue with different words. Every test runs for both kinds.
#include <cerrno>
#include <string>

#include "cardfile/FirstCard.h"
#include "cardfile/FloorCard.h"
#include "cardfile/RoomCard.h"
#include "frame/SystemCalls.h"
#include "tests/cards/CardsTestSupport.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/Files.h"
#include "tests/support/LittleEndianBytes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::Capture;
using testsupport::Captured;
using testsupport::CardHeaderBytes;
using testsupport::FieldBytes;
using testsupport::FileExists;
using testsupport::HeaderCardBytes;
using testsupport::InWorkDir;
using testsupport::Joined;
using testsupport::kLinkFailure;
using testsupport::kLoadHeaderFailure;
using testsupport::kNoFlag;
using testsupport::kOpenFailure;
using testsupport::kSaveHeaderFailure;
using testsupport::kUpdateFailure;
using testsupport::Le32At;
using testsupport::Padded;
using testsupport::PatchLe32;
using testsupport::PutLe32;
using testsupport::ReadFile;
using testsupport::SetTextKeepingTail;
using testsupport::ShownDate;
using testsupport::StampBytes;
using testsupport::SystemCallsGuard;
using testsupport::TextOf;
using testsupport::WriteFile;

// What the typed tests need to know about a room. FloorKind must offer the same members with the
// same meaning, because every PlaceCardTest is compiled once against each of the two.
struct RoomKind {
  using Card = RoomCard;
  static constexpr std::string_view kName = "RoomCard";
  static constexpr std::string_view kNamePrompt = "Name of Room: ";
  static constexpr std::string_view kFilePrompt = "Message Filename: ";
  static constexpr std::string_view kNameLabel = "Room: ";
  static constexpr std::string_view kFileLabel = "Message File: ";
  // In the order of the fields in the body: name, file name, first pointer, last pointer, list.
  // The tests join the entries and compare the result as one text, so the order here is the order
  // of reporting they demand.
  static constexpr std::array<std::string_view, 5> kSaveFailure{
      "RoomCard.SaveSelf Crashola #1!  Unable to save room name!",
      "RoomCard.SaveSelf Crashola #1!  Unable to save file name!",
      "RoomCard.SaveSelf Crashola #1!  Unable to save first msg ptr!",
      "RoomCard.SaveSelf Crashola #1!  Unable to save last msg ptr!",
      "RoomCard.SaveSelf Crashola #1!  Unable to save msg list!",
  };
  static constexpr std::array<std::string_view, 5> kLoadFailure{
      "RoomCard.LoadSelf Crashola #1!  Unable to load room name!",
      "RoomCard.LoadSelf Crashola #1!  Unable to load file name!",
      "RoomCard.LoadSelf Crashola #1!  Unable to load first msg ptr!",
      "RoomCard.LoadSelf Crashola #1!  Unable to load last msg ptr!",
      "RoomCard.LoadSelf Crashola #1!  Unable to load msg list!",
  };
  // The accessors return references, so the tests use them both to fill a card and to read it
  // back.
  static std::array<char, kNameSize>& Name(Card& card) { return card.room_name; }
  static FilePos& FirstPtr(Card& card) { return card.first_msg_ptr; }
  static FilePos& LastPtr(Card& card) { return card.last_msg_ptr; }
  static std::array<std::byte, kListSize>& List(Card& card) { return card.msg_list; }
  // Gives the card a card one level down, as the program does.
  static void AddChild(Card& card) {
    // The file name has to be there before CreateMsgFile, which makes the file under that name,
    // and the file before AddMessage, which appends to it.
    SetTextKeepingTail(card.file_name, "child.msg");
    card.CreateMsgFile();
    MessageCard message;
    SetTextKeepingTail(message.bodytext, "child");
    card.AddMessage(message);
  }
};

struct FloorKind {
  using Card = FloorCard;
  static constexpr std::string_view kName = "FloorCard";
  static constexpr std::string_view kNamePrompt = "Name of Floor: ";
  static constexpr std::string_view kFilePrompt = "Room Filename: ";
  static constexpr std::string_view kNameLabel = "Floor: ";
  static constexpr std::string_view kFileLabel = "Room File: ";
  // The first entry says room name for floors too. The texts are compared exactly, so it has to
  // match what FloorCard prints.
  static constexpr std::array<std::string_view, 5> kSaveFailure{
      "FloorCard.SaveSelf Crashola #1!  Unable to save room name!",
      "FloorCard.SaveSelf Crashola #1!  Unable to save file name!",
      "FloorCard.SaveSelf Crashola #1!  Unable to save first room ptr!",
      "FloorCard.SaveSelf Crashola #1!  Unable to save last room ptr!",
      "FloorCard.SaveSelf Crashola #1!  Unable to save room list!",
  };
  static constexpr std::array<std::string_view, 5> kLoadFailure{
      "FloorCard.LoadSelf Crashola #1!  Unable to load room name!",
      "FloorCard.LoadSelf Crashola #1!  Unable to load file name!",
      "FloorCard.LoadSelf Crashola #1!  Unable to load first room ptr!",
      "FloorCard.LoadSelf Crashola #1!  Unable to load last room ptr!",
      "FloorCard.LoadSelf Crashola #1!  Unable to load room list!",
  };
  static std::array<char, kNameSize>& Name(Card& card) { return card.floor_name; }
  static FilePos& FirstPtr(Card& card) { return card.first_room_ptr; }
  static FilePos& LastPtr(Card& card) { return card.last_room_ptr; }
  static std::array<std::byte, kListSize>& List(Card& card) { return card.room_list; }
  static void AddChild(Card& card) {
    // No file name is set first, unlike for a room: a new floor already names flr-room.tst, as
    // NewFloorUsesTheDefaultRoomFile checks.
    card.CreateRoomFile();
    RoomCard room;
    SetTextKeepingTail(room.room_name, "child");
    card.AddRoom(room);
  }
};

// The base class depends on Kind, so the tests reach these helpers through this-> and the card
// type through TestFixture.
template <class Kind>
class PlaceCardTest : public InWorkDir {
 protected:
  using Card = typename Kind::Card;

  // An empty card file to save cards into.
  static void MakeCardFile(const char* name) {
    FirstCard file;
    const Captured created = Capture([&] { file.CreateFile(name); });
    ASSERT_EQ(created.err, "");
  }

  // Appends card to the named file as AddRoom does.
  static Captured Save(Card& card, const char* name, FirstCard& file) {
    // The reports of opening, saving and closing end up in one Captured, in that order. The file
    // object belongs to the caller, who can still look at its tail values after the close.
    return Capture([&] {
      file.OpenFileForAppend(name);
      card.SaveSelf(file);
      file.CloseFile();
    });
  }

  // The body as it must appear on disk: 20 bytes of name, 65 of file name, two pointers of 4 and
  // 84 of list, 177 in all. The card is not const because the accessors of Kind take a plain
  // reference.
  static std::string BodyBytes(Card& card) {
    std::string body = FieldBytes(Kind::Name(card)) + FieldBytes(card.file_name);
    PutLe32(body, Kind::FirstPtr(card));
    PutLe32(body, Kind::LastPtr(card));
    for (const std::byte b : Kind::List(card)) body.push_back(static_cast<char>(b));
    return body;
  }
};

// GoogleTest calls GetName for each type, so the tests run as RoomCard and FloorCard instead of
// under a bare index.
struct KindNames {
  template <class Kind>
  static std::string GetName(int) {
    return std::string(Kind::kName);
  }
};

using Kinds = ::testing::Types<RoomKind, FloorKind>;
TYPED_TEST_SUITE(PlaceCardTest, Kinds, KindNames);

TYPED_TEST(PlaceCardTest, CardLayoutAndPlaceInTheFile) {
  using Kind = TypeParam;
  this->MakeCardFile("cards.tst");
  typename TestFixture::Card card;
  // Exactly 20 characters, so the name fills its field with no terminator, and a field one byte
  // too short or too long would shift all that follows.
  SetTextKeepingTail(Kind::Name(card), "ABCDEFGHIJKLMNOPQRST");
  SetTextKeepingTail(card.file_name, "hall.msg");
  // Four different bytes here and a negative value in the last pointer make a wrong byte order, a
  // lost sign or swapped pointers visible.
  Kind::FirstPtr(card) = 0x11223344;
  Kind::LastPtr(card) = -2;
  // The list holds 1 to 84, so each byte tells its own position.
  for (std::size_t i = 0; i < kListSize; ++i) Kind::List(card)[i] = static_cast<std::byte>(i + 1);

  FirstCard file;
  Captured saved = this->Save(card, "cards.tst", file);
  EXPECT_EQ(saved.out + saved.err, "");
  const std::string first = ReadFile("cards.tst");
  // The header card's 21 bytes plus one card of 21 + 177 = 198.
  ASSERT_EQ(first.size(), 219u);
  EXPECT_EQ(first.substr(0, 21), HeaderCardBytes(21, 219));
  // The tail values are still readable after Save has closed the file, and they agree with the
  // header card on disk.
  EXPECT_EQ(file.TailCard, 21);
  EXPECT_EQ(file.TailByte, 219);
  EXPECT_EQ(first.substr(21, 21),
            CardHeaderBytes(kNoFlag, kNoCard, kNoCard, StampBytes(card.datestamp), kPlaceBodySize));
  // Field by field at the card offsets of the format.
  const std::string_view c = std::string_view(first).substr(21);
  EXPECT_EQ(c.substr(21, 20), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(c.substr(41, 65), FieldBytes(card.file_name));
  EXPECT_EQ(c.substr(41, 9), std::string("hall.msg\0", 9));
  EXPECT_EQ(Le32At(c, 106), 0x11223344);
  EXPECT_EQ(Le32At(c, 110), -2);
  // Card offset 114 is body offset 114 - 21 = 93, which is 20 + 65 + 4 + 4. The comparison covers
  // the whole list; the two after it pin its first and last byte, 114 + 83 = 197, without going
  // through BodyBytes.
  EXPECT_EQ(c.substr(114), this->BodyBytes(card).substr(93));
  EXPECT_EQ(static_cast<unsigned char>(c[114]), 1);
  EXPECT_EQ(static_cast<unsigned char>(c[197]), 84);

  // The same card object is saved again under a shorter name, so its links must be set anew and
  // the end of the old name is still in the field.
  SetTextKeepingTail(Kind::Name(card), "Second");
  saved = this->Save(card, "cards.tst", file);
  EXPECT_EQ(saved.out + saved.err, "");
  const std::string second = ReadFile("cards.tst");
  ASSERT_EQ(second.size(), 417u);
  EXPECT_EQ(second.substr(0, 21), HeaderCardBytes(219, 417));
  std::string first_card = first.substr(21);
  // Saving the second card may change one thing in the first, its next link at offset 5, which now
  // points to 219. In the file that is byte 21 + 5 = 26.
  PatchLe32(first_card, 5, 219);
  EXPECT_EQ(Le32At(second, 26), 219);
  EXPECT_EQ(second.substr(21, 198), first_card);
  // The second card points back to 21 and has no successor. Its end, 219 + 198 = 417, is the new
  // tail byte.
  EXPECT_EQ(second.substr(219, 21),
            CardHeaderBytes(kNoFlag, kNoCard, 21, StampBytes(card.datestamp), kPlaceBodySize));
  // The stale tail of the longer first name goes along with the field.
  EXPECT_EQ(second.substr(240, 20), std::string("Second\0HIJKLMNOPQRST", 20));
}

TYPED_TEST(PlaceCardTest, PointersStayZeroWhateverIsAddedBelow) {
  using Kind = TypeParam;
  this->MakeCardFile("cards.tst");
  typename TestFixture::Card card;
  // Two children, so that a first pointer set by the first one or a last pointer moved by the
  // second would both be noticed.
  const Captured added = Capture([&] {
    Kind::AddChild(card);
    Kind::AddChild(card);
  });
  EXPECT_EQ(added.err, "");
  EXPECT_EQ(Kind::FirstPtr(card), 0);
  EXPECT_EQ(Kind::LastPtr(card), 0);

  FirstCard file;
  this->Save(card, "cards.tst", file);
  const std::string bytes = ReadFile("cards.tst");
  ASSERT_EQ(bytes.size(), 219u);
  // The two pointers lie side by side at card offsets 106 and 110, so eight zero bytes cover both.
  EXPECT_EQ(bytes.substr(21 + 106, 8), std::string(8, '\0'));
}

TYPED_TEST(PlaceCardTest, InputPromptsAndShowsTheName) {
  using Kind = TypeParam;
  struct Case {
    std::string_view name;
    std::string line;
    std::string kept;  // echoed, stored and shown
    std::string stored;
  };
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  // A new card's name field is all zero, so short names are followed by zeros up to 20 bytes. With
  // the overlong line the six characters cut off must be dropped.
  const Case cases[] = {
      {"short name", "Hall", "Hall", Padded("Hall", 20)},
      {"exactly 20 characters", twenty, twenty, twenty},
      {"longer line keeps 20 characters", twenty + "UVWXYZ", twenty, twenty},
      {"empty line", "", "", std::string(20, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    typename TestFixture::Card card;
    // Both lines are supplied at once. If the excess of a long name were left in the input, it
    // would be taken as the file name and the check for hall.msg would fail.
    const Captured typed = Capture([&] { card.InputSelf(); }, c.line + "\nhall.msg\n");
    EXPECT_EQ(typed.out, std::string(Kind::kNamePrompt) + c.kept + "\r\n" +
                             std::string(Kind::kFilePrompt) + "hall.msg\r\n");
    EXPECT_EQ(FieldBytes(Kind::Name(card)), c.stored);
    EXPECT_EQ(TextOf(card.file_name), "hall.msg");

    const Captured shown = Capture([&] { card.ShowSelf(); });
    EXPECT_EQ(shown.out, ShownDate(card.datestamp.date) + std::string(Kind::kNameLabel) + c.kept +
                             "\r\n" + std::string(Kind::kFileLabel) + "hall.msg\r\n");
  }
}

TYPED_TEST(PlaceCardTest, LoadSelfReadsTheWholeBodyWhateverBodysizeSays) {
  using Kind = TypeParam;
  this->MakeCardFile("cards.tst");
  typename TestFixture::Card saved_card;
  SetTextKeepingTail(Kind::Name(saved_card), "Library");
  SetTextKeepingTail(saved_card.file_name, "books.msg");
  Kind::LastPtr(saved_card) = 77;
  // Marks the last byte of the list, so a load that stopped anywhere before the end would lose it.
  Kind::List(saved_card)[83] = std::byte{0x5A};
  FirstCard file;
  this->Save(saved_card, "cards.tst", file);
  // A stored size that would stop short of the list.
  std::string bytes = ReadFile("cards.tst");
  // Byte 19 of the card is the low half of the stored size and byte 20 the high half. The size now
  // reads 21, which would end the body one byte into the file name.
  bytes[21 + 19] = static_cast<char>(kMessageBodySize);
  bytes[21 + 20] = '\0';
  WriteFile("cards.tst", bytes);

  file.OpenFile("cards.tst");
  FilePos start = 21;
  SeekHandle(file.Handle(), kFromStart, start);
  typename TestFixture::Card card;
  const Captured loaded = Capture([&] { card.LoadSelf(file.Handle()); });
  EXPECT_EQ(loaded.err, "");
  // The whole card counts, 21 + 177, whatever size is stored in it, and the handle ends at 21 +
  // 198 = 219.
  EXPECT_EQ(card.loaded_bytes(), 198u);
  FilePos here = 0;
  SeekHandle(file.Handle(), kFromCurrent, here);
  EXPECT_EQ(here, 219);
  file.CloseFile();
  EXPECT_EQ(this->BodyBytes(card), this->BodyBytes(saved_card));
  EXPECT_EQ(card.datestamp, saved_card.datestamp);
  // A single card in a file has no neighbours, so both links come back as kNoCard.
  EXPECT_EQ(card.nxt_infile, kNoCard);
  EXPECT_EQ(card.prv_infile, kNoCard);
}

TYPED_TEST(PlaceCardTest, EveryFailedTransferIsReportedInOrder) {
  using Kind = TypeParam;
  typename TestFixture::Card card;
  SetTextKeepingTail(Kind::Name(card), "Kept");

  FirstCard file;
  // The file does not exist and opening for append must not create it, which is checked again
  // after the save.
  const Captured opened = Capture([&] { file.OpenFileForAppend("missing.tst"); });
  EXPECT_EQ(opened.err, Joined(kOpenFailure));
  // The failed seek gives the new card the place -1, which differs from the
  // tail card 0, so linking is tried as well.
  const Captured saved = Capture([&] { card.SaveSelf(file); });
  // Nothing stops the save early: the card header, the link to the tail card, the five body fields
  // and the header card's update each fail and are reported in this sequence.
  EXPECT_EQ(saved.err, Joined(kSaveHeaderFailure) + std::string(kLinkFailure) +
                           Joined(Kind::kSaveFailure) + Joined(kUpdateFailure));
  EXPECT_EQ(saved.out, "");
  EXPECT_FALSE(FileExists("missing.tst"));

  // Loading goes through all its reads as well, and the name set at the start must survive them.
  const Captured loaded = Capture([&] { card.LoadSelf(kNoHandle); });
  EXPECT_EQ(loaded.err, Joined(kLoadHeaderFailure) + Joined(Kind::kLoadFailure));
  EXPECT_EQ(TextOf(Kind::Name(card)), "Kept");
}

TYPED_TEST(PlaceCardTest, RefusedWritesOfAnOpenFileLeaveItAsItWas) {
  using Kind = TypeParam;
  this->MakeCardFile("cards.tst");
  typename TestFixture::Card card;
  SystemCalls calls = PosixSystemCalls();
  // Both ways of writing are refused while reading stays as it is, so the file opens normally and
  // only the save fails.
  calls.write = [](int, const void*, std::size_t) -> long {
    errno = EIO;
    return -1;
  };
  calls.pwrite = [](int, const void*, std::size_t, long long) -> long {
    errno = EIO;
    return -1;
  };
  FirstCard file;
  Captured saved;
  {
    // The refusal ends with this block, so the file is compared with the real calls back in place.
    const SystemCallsGuard failing(calls);
    saved = this->Save(card, "cards.tst", file);
  }
  // The header card would describe a card that is not there: it stays.
  EXPECT_EQ(saved.err, Joined(kSaveHeaderFailure) + Joined(Kind::kSaveFailure));
  EXPECT_EQ(ReadFile("cards.tst"), HeaderCardBytes(21, 21));
}

// Only the floor has a default file name, so these tests stand outside the typed suite.
class FloorCardTest : public InWorkDir {};

TEST_F(FloorCardTest, NewFloorUsesTheDefaultRoomFile) {
  FloorCard floor;
  EXPECT_EQ(TextOf(floor.file_name), "flr-room.tst");
  EXPECT_EQ(TextOf(floor.floor_name), "");
  const Captured created = Capture([&] { floor.CreateRoomFile(); });
  EXPECT_EQ(created.err, "");
  // The name in the card is enough to create the file; nobody has typed one.
  EXPECT_EQ(ReadFile("flr-room.tst"), HeaderCardBytes(21, 21));
}

TEST_F(FloorCardTest, TypedRoomFileReplacesTheDefault) {
  struct Case {
    std::string_view name;
    std::string line;
    std::string file_name;
  };
  // An empty line does not keep the default: it clears the file name, and ShowSelf then prints the
  // label with nothing behind it.
  const Case cases[] = {
      {"typed name", "other.tst", "other.tst"},
      {"empty line", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FloorCard floor;
    const Captured typed = Capture([&] { floor.InputSelf(); }, "Top\n" + c.line + "\n");
    EXPECT_EQ(typed.out, "Name of Floor: Top\r\nRoom Filename: " + c.line + "\r\n");
    EXPECT_EQ(TextOf(floor.file_name), c.file_name);
    const Captured shown = Capture([&] { floor.ShowSelf(); });
    // This card was neither saved nor loaded, so its date is still 0.
    EXPECT_EQ(shown.out, ShownDate(0) + "Floor: Top\r\nRoom File: " + c.file_name + "\r\n");
  }
}

}  // namespace
}  // namespace cardfile
