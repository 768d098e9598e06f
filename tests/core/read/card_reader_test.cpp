// The card file reader: opening exactly the file named, read-only and under
// the header card's lock; the walk along the chain as values, with where and
// why it stops; the check's findings; and errors as values, never printed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cardfile/CardReader.h"
#include "cardfile/FileAccess.h"
#include "cardfile/FirstCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "frame/SystemCalls.h"
#include "tests/support/Capture.h"
#include "tests/support/CardImage.h"
#include "tests/support/ChildRun.h"
#include "tests/support/DamageRecipes.h"
#include "tests/support/Files.h"
#include "tests/support/LibraryFiles.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemCallsGuard.h"
#include "tests/support/TextFields.h"

namespace cardfile {

// googletest finds this printer through the namespace of its argument, so it has to stay in
// cardfile itself; argument-dependent lookup would not find it in the unnamed namespace below. A
// failed comparison then reads "offset 147 note: ..." for a note and "offset 68: ..." for damage.
void PrintTo(const Finding& f, std::ostream* os) {
  *os << "offset " << f.offset << (f.kind == FindingClass::kNote ? " note: " : ": ") << f.text;
}

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testsupport::CardImage;
using testsupport::kHeadCardAt;
using testsupport::kHeaderCardLength;
using testsupport::kNextAt;
using testsupport::kTailByteAt;
using testsupport::Recipe;
using testsupport::SetTextKeepingTail;
using testsupport::ShortTempDir;
using testsupport::SpawnChild;
using testsupport::ThreeMessages;
using testsupport::WaitForChild;
using testsupport::WriteFile;

// What one walk gave: the cards in the order they came, and the stop that says how the walk ended.
struct Walked {
  std::vector<ChainCard> cards;
  WalkStop stop;
};

// Runs one cursor to its end and keeps each card it hands out. error() and stop() are read only
// after Next() has returned false, since they tell how the walk ended.
Walked WalkAll(CardReader& reader) {
  Walked walked;
  CardCursor cursor = reader.Cards();
  while (cursor.Next()) walked.cards.push_back(cursor.card());
  // An ASSERT_ macro returns without a value and so cannot be used in a function that returns
  // Walked. This marks the calling test as failed and still gives back the cards collected so far.
  EXPECT_FALSE(cursor.error().has_value());
  if (cursor.stop()) walked.stop = *cursor.stop();
  return walked;
}

// The reader is gone when this returns, so the tests that look at the cards afterwards also rely
// on a ChainCard not pointing into its reader.
Walked WalkBytes(const CardImage& file) {
  CardReader reader = CardReader::FromBytes(file.Span(), "crafted.tst");
  return WalkAll(reader);
}

// sound starts as false, so a check that ends in an error cannot pass for one that found the file
// sound.
struct Checked {
  bool sound = false;
  CheckSummary summary;
  std::vector<Finding> findings;
};

// Runs the check on an image in memory and keeps the findings in the order the callback got them.
// The tests that use ElementsAre compare that order too.
Checked CheckBytes(const CardImage& file) {
  CardReader reader = CardReader::FromBytes(file.Span(), "crafted.tst");
  Checked checked;
  const Result<CheckSummary> result =
      reader.Check([&checked](const Finding& f) { checked.findings.push_back(f); });
  EXPECT_TRUE(result.ok());
  if (result) {
    checked.summary = *result;
    checked.sound = result->Sound();
  }
  return checked;
}

// Note and Damage build the finding a test expects. Compared with ==, the offset, the class and
// the whole text have to match, so a changed word in a message fails the test.
Finding Note(std::int64_t offset, std::string text) {
  return {offset, FindingClass::kNote, std::move(text)};
}
Finding Damage(std::int64_t offset, std::string text) {
  return {offset, FindingClass::kDamage, std::move(text)};
}

// The two-room files, opened by name.
class LibraryFiles : public testsupport::LibraryFilesTest {
 protected:
  // The failure is recorded here without ending the test, because a function with a return value
  // cannot use ASSERT_. Callers therefore test the result again with ASSERT_TRUE before they
  // dereference it.
  Result<CardReader> Open(const std::string& name) {
    Result<CardReader> reader = CardReader::Open(name);
    EXPECT_TRUE(reader.ok()) << (reader ? "" : reader.error().text);
    return reader;
  }
};

// Both rooms take 198 bytes, a 21-byte card header and a 177-byte body. Behind the 21-byte header
// card they start at 21 and 219, and the second ends at 417, which is TailByte as well as the file
// length.
TEST_F(LibraryFiles, RoomsComeInChainOrderAsValues) {
  Result<CardReader> reader = Open(rooms_);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->name(), rooms_);
  const HeaderSnapshot& header = reader->header();
  EXPECT_EQ(header.file_length, 417);
  EXPECT_EQ(header.header_bytes, 21u);
  ASSERT_TRUE(header.header_card.has_value());
  EXPECT_EQ(*header.header_card, (HeaderCardRecord{21, 21, 219, 417, 0, 0}));
  EXPECT_EQ(header.BytesPastTail(), 0);

  const Walked walked = WalkAll(*reader);
  ASSERT_EQ(walked.cards.size(), 2u);
  const ChainCard& kitchen = walked.cards[0];
  EXPECT_EQ(kitchen.position, 21);
  EXPECT_TRUE(kitchen.Whole());
  EXPECT_EQ(kitchen.header.nxt_infile, 219);
  EXPECT_EQ(kitchen.header.prv_infile, 0);
  EXPECT_EQ(kitchen.header.datestamp, room_stamps_[0]);
  EXPECT_EQ(kitchen.header.bodysize, 177);
  EXPECT_EQ(kitchen.kind, BodyKind::kPlace);
  EXPECT_EQ(kitchen.End(), 219);
  // A card's body is one kind at a time: for a room place() gives the record and message() gives
  // null. The pointer is asserted before it is used, so a wrongly decoded card fails the test
  // instead of crashing it.
  ASSERT_NE(kitchen.place(), nullptr);
  EXPECT_EQ(kitchen.message(), nullptr);
  EXPECT_EQ(FieldText(kitchen.place()->name), "Kitchen");
  EXPECT_EQ(FieldText(kitchen.place()->file_name), kitchen_);
  EXPECT_EQ(kitchen.place()->first_ptr, 0);

  const ChainCard& hall = walked.cards[1];
  EXPECT_EQ(hall.position, 219);
  EXPECT_EQ(hall.header.nxt_infile, 0);
  EXPECT_EQ(hall.header.prv_infile, 21);
  EXPECT_EQ(hall.header.datestamp, room_stamps_[1]);
  ASSERT_NE(hall.place(), nullptr);
  EXPECT_EQ(FieldText(hall.place()->name), "Hall");

  // The last card's nxt_infile is 0, which ends the chain in the regular way: the stop counts as
  // complete and carries no problem.
  EXPECT_EQ(walked.stop.end, WalkEnd::kChainEnd);
  EXPECT_EQ(walked.stop.cards, 2u);
  EXPECT_TRUE(walked.stop.Complete());
  EXPECT_FALSE(walked.stop.problem.has_value());
}

TEST_F(LibraryFiles, MessageTextsEndAtTheirFirstNulWithTheStaleBytesKept) {
  Result<CardReader> reader = Open(kitchen_);
  ASSERT_TRUE(reader);
  const Walked walked = WalkAll(*reader);
  ASSERT_EQ(walked.cards.size(), 2u);
  ASSERT_NE(walked.cards[0].message(), nullptr);
  EXPECT_EQ(FieldText(walked.cards[0].message()->bodytext), "Kettle is on");
  EXPECT_EQ(walked.cards[0].header.datestamp, message_stamps_[0]);
  EXPECT_EQ(FieldText(walked.cards[0].header.startflag), "MSG ");
  const MessageBodyRecord* back = walked.cards[1].message();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(FieldText(back->bodytext), "Back");
  // "Back" and its NUL take the first five bytes of the text field. From byte 5 on, the field
  // still holds the end of "Kettle is on", namely "e is on", and the reader must hand over the
  // whole field without clearing what follows the NUL.
  EXPECT_EQ(std::string(back->bodytext.data() + 5, 7), "e is on");
  EXPECT_EQ(walked.stop.end, WalkEnd::kChainEnd);
}

TEST_F(LibraryFiles, CheckFindsTheFilesSound) {
  // Sound() alone would also hold for a file with notes, so the list of findings has to be empty
  // as well.
  for (const std::string& name : {rooms_, kitchen_, dir_.Path("hall.tst")}) {
    Result<CardReader> reader = Open(name);
    ASSERT_TRUE(reader);
    std::vector<Finding> findings;
    const Result<CheckSummary> check =
        reader->Check([&findings](const Finding& f) { findings.push_back(f); });
    ASSERT_TRUE(check) << name;
    EXPECT_TRUE(check->Sound()) << name;
    EXPECT_THAT(findings, ElementsAre()) << name;
  }
  // A card file without cards is no damage: the walk hands out nothing, ends with kNoCards and
  // still counts as complete.
  Result<CardReader> hall = Open(dir_.Path("hall.tst"));
  ASSERT_TRUE(hall);
  const Walked walked = WalkAll(*hall);
  EXPECT_TRUE(walked.cards.empty());
  EXPECT_EQ(walked.stop.end, WalkEnd::kNoCards);
  EXPECT_TRUE(walked.stop.Complete());
}

// Room names and texts come from the keyboard of whoever wrote the file: the
// reader hands them on as they are.
TEST(CardReaderTest, DecodesBodiesOfEveryKindAsTheyAre) {
  CardImage file;
  file.AddRoom("\x1b]0;owned\x07", "a\"b\\c.tst");
  // Position 21 is the room card, 21 more bytes skip its card header, and the list starts 93 bytes
  // into the body. Written with the low byte first, 0x01020000 becomes 00 00 02 01, so list[2] is
  // 2 and list[3] is 1.
  file.Put32(21 + 21 + 93, 0x01020000);      // two list bytes
  file.AddMessage("exactly twenty-one ch");  // fills the field, no NUL
  // A body of 13 bytes has neither of the two known sizes, 21 and 177, so the card comes out as
  // kOther with an empty body variant. It is still whole, and the walk goes on past it to the
  // regular end of the chain.
  file.AddCard(std::string(5, '\0'), std::string(13, '\0'));
  const Walked walked = WalkBytes(file);
  ASSERT_EQ(walked.cards.size(), 3u);
  ASSERT_NE(walked.cards[0].place(), nullptr);
  EXPECT_EQ(FieldText(walked.cards[0].place()->name), "\x1b]0;owned\x07");
  EXPECT_EQ(FieldText(walked.cards[0].place()->file_name), "a\"b\\c.tst");
  EXPECT_EQ(walked.cards[0].place()->list[2], std::byte{2});
  EXPECT_EQ(walked.cards[0].place()->list[3], std::byte{1});
  ASSERT_NE(walked.cards[1].message(), nullptr);
  EXPECT_EQ(FieldText(walked.cards[1].message()->bodytext), "exactly twenty-one ch");
  const ChainCard& odd = walked.cards[2];
  EXPECT_EQ(odd.kind, BodyKind::kOther);
  EXPECT_EQ(odd.header.bodysize, 13);
  EXPECT_TRUE(odd.Whole());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(odd.body));
  EXPECT_EQ(walked.stop.end, WalkEnd::kChainEnd);
}

// One way to spoil the three-message file, and where the walk must then end. cards counts the
// cards handed out before the stop, including one that is cut off. The damage functions are plain
// function pointers, so a lambda used here cannot capture anything.
struct StopCase {
  const char* name;
  void (*damage)(CardImage&);
  WalkEnd end;
  std::uint64_t cards;
  std::int64_t offset;  // of the problem; -1: the walk is complete
  const char* text;
};

// Without a printer googletest would show the parameter as raw bytes. This one sits in the unnamed
// namespace because StopCase does, which is where lookup goes for it.
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class WalkStops : public ::testing::TestWithParam<StopCase> {};

// The undamaged image has its cards at 21, 63 and 105, each 42 bytes long, and ends at 147. The
// cards handed out and the count in the stop are compared separately, since the cursor keeps its
// own count.
TEST_P(WalkStops, AtTheDamageAndSaysWhere) {
  const StopCase& c = GetParam();
  CardImage file = ThreeMessages();
  c.damage(file);
  const Walked walked = WalkBytes(file);
  EXPECT_EQ(walked.cards.size(), c.cards);
  EXPECT_EQ(walked.stop.end, c.end);
  EXPECT_EQ(walked.stop.cards, c.cards);
  // A complete walk must not carry a problem, and a broken one must carry exactly one with its
  // offset and full text. The early return keeps the assertions for the broken walk away from the
  // complete one.
  if (c.offset < 0) {
    EXPECT_TRUE(walked.stop.Complete());
    EXPECT_FALSE(walked.stop.problem.has_value());
    return;
  }
  EXPECT_FALSE(walked.stop.Complete());
  ASSERT_TRUE(walked.stop.problem.has_value());
  EXPECT_EQ(*walked.stop.problem, Damage(c.offset, c.text));
}

// Offsets name the field at fault. nxt_infile lies 5 bytes into a card, so a bad link is reported
// at 68 for the card at 63 and at 110 for the card at 105. A card cut off by the end of the file
// is reported at its own start, 105, and trouble with HeadCard or a short header card at 0. The
// card with the bad link is itself handed out first, which is why a bad link in the second card
// still gives two cards.
INSTANTIATE_TEST_SUITE_P(
    Damage, WalkStops,
    ::testing::Values(
        StopCase{"Sound", [](CardImage&) {}, WalkEnd::kChainEnd, 3, -1, ""},
        StopCase{"LinkToTailByte",
                 [](CardImage& f) {
                   // The last card's link, at 105 + 5 = 110, is set to TailByte 147 instead of 0.
                   // That is where the next append would put its card, so the walk ends there as
                   // complete.
                   f.Put32(static_cast<std::size_t>(f.PositionOf(2)) + kNextAt, f.TailByte());
                 },
                 WalkEnd::kLinkToTail, 3, -1, ""},
        StopCase{"BackwardLink", Recipe("backward_link"), WalkEnd::kBackward, 3, 110,
                 "nxt_infile 21 leads backward"},
        StopCase{"SelfLink", Recipe("self_link"), WalkEnd::kSelf, 2, 68,
                 "nxt_infile 63 leads to the card itself"},
        StopCase{"LinkBeyondTheFile", Recipe("link_beyond_the_file_tail_4000"), WalkEnd::kPastEnd,
                 2, 68, "nxt_infile 3000 leads beyond the end of the file (147 bytes)"},
        StopCase{"LinkPastTailAndBeyondTheFile", Recipe("link_beyond_the_file"), WalkEnd::kPastEnd,
                 2, 68, "nxt_infile 5000 leads beyond the end of the file (147 bytes)"},
        StopCase{"LinkPastTailByte", Recipe("link_past_tail_byte"), WalkEnd::kPastTail, 2, 68,
                 "nxt_infile 200 leads past TailByte 147"},
        StopCase{"CardCutOff", Recipe("card_cut_off"), WalkEnd::kCutOff, 3, 105,
                 "the card is cut off by the end of the file: 25 of its 42 bytes are there"},
        StopCase{"CardHeaderCutOff", Recipe("card_header_cut_off"), WalkEnd::kCutOff, 3, 105,
                 "the card header is cut off by the end of the file: 10 of its 21 bytes are there"},
        StopCase{"HeadCardInsideTheHeaderCard", Recipe("head_card_inside_the_header_card"),
                 WalkEnd::kHeadOutside, 0, 0,
                 "HeadCard 4 lies outside the cards, which run from 21 to TailByte 147"},
        StopCase{"HeadCardBeyondTheFile",
                 [](CardImage& f) {
                   // Only the header card is left. HeadCard 63 lies between 21 and the TailByte
                   // written here, so it is not outside the range for cards; it is the file's
                   // length of 21 bytes that stops the walk.
                   f.Resize(kHeaderCardLength);
                   f.Put32(kHeadCardAt, f.PositionOf(1));
                   f.Put32(kTailByteAt, f.PositionOf(2));
                 },
                 WalkEnd::kPastEnd, 0, 0, "HeadCard 63 lies beyond the end of the file"},
        StopCase{"HeaderCardCutOff", Recipe("header_card_cut_off_9"), WalkEnd::kHeaderCutOff, 0, 0,
                 "the header card is cut off: 9 of its 21 bytes are in the file"}),
    [](const auto& param) { return std::string(param.param.name); });

// The walk does not drop a card it can read only in part. header_bytes and body_bytes say how much
// of it is there, and a caller has to ask HeaderWhole() or Whole() before relying on the fields.
TEST(CardReaderTest, ACutOffCardIsHandedOutAsFarAsTheFileHoldsIt) {
  CardImage file = ThreeMessages();
  file.Resize(130);  // 4 of the third card's 21 body bytes
  const Walked walked = WalkBytes(file);
  ASSERT_EQ(walked.cards.size(), 3u);
  const ChainCard& cut = walked.cards[2];
  EXPECT_TRUE(cut.HeaderWhole());
  EXPECT_FALSE(cut.Whole());
  EXPECT_EQ(cut.header.prv_infile, 63);
  EXPECT_EQ(cut.body_bytes, 4u);
  // Four bytes are too few for a message record, so the body stays empty instead of being decoded
  // from a part of it.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(cut.body));

  // With 110 bytes the third card, at 105, keeps just 5 bytes of its header. The cut comes right
  // before nxt_infile, yet the card is still handed out as the third.
  file.Resize(110);
  const Walked shorter = WalkBytes(file);
  ASSERT_EQ(shorter.cards.size(), 3u);
  EXPECT_EQ(shorter.cards[2].header_bytes, 5u);
  EXPECT_FALSE(shorter.cards[2].HeaderWhole());
}

TEST(CardReaderTest, NotesTheBytesOfAnAppendCutOffPastTailByte) {
  CardImage file = ThreeMessages();
  // 110 is nxt_infile of the last card. With 21 bytes appended behind TailByte 147 the file is 168
  // bytes long, and BytesPastTail() gives 168 - 147 = 21. The bytes are all 'x', and the walk must
  // stop at the link without taking them for a card.
  file.Put32(110, 147);
  file.Append(std::string(21, 'x'));
  CardReader reader = CardReader::FromBytes(file.Span());
  EXPECT_EQ(reader.header().BytesPastTail(), 21);
  const Walked walked = WalkAll(reader);
  EXPECT_EQ(walked.stop.end, WalkEnd::kLinkToTail);
  EXPECT_EQ(walked.stop.link, 147);
  EXPECT_TRUE(walked.stop.Complete());

  CardImage nonsense = ThreeMessages();
  // Subtracting 7 from the length of 147 would give 140 bytes past the tail. A TailByte that
  // cannot be right gives 0 instead, and so does a file too short to hold the whole header card.
  nonsense.Put32(12, 7);  // TailByte inside the header card
  EXPECT_EQ(CardReader::FromBytes(nonsense.Span()).header().BytesPastTail(), 0);
  CardImage cut;
  cut.Resize(9);
  const CardReader short_reader = CardReader::FromBytes(cut.Span());
  EXPECT_FALSE(short_reader.header().header_card.has_value());
  EXPECT_EQ(short_reader.header().header_bytes, 9u);
  EXPECT_EQ(short_reader.header().BytesPastTail(), 0);
}

// One way to spoil the three-message file for the check. offset is the position the finding must
// carry, and words is the beginning its text must have; the rest of the text is not compared.
struct DamageCase {
  const char* name;
  void (*damage)(CardImage&);
  std::int64_t offset;
  const char* words;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckFindsDamage : public ::testing::TestWithParam<DamageCase> {};

// Damage in one place can give rise to further findings, so this looks for the expected one among
// all of them. find(...) == 0 asks for the words at the very start of the text, not just somewhere
// in it.
TEST_P(CheckFindsDamage, AtItsOffset) {
  CardImage file = ThreeMessages();
  GetParam().damage(file);
  const Checked run = CheckBytes(file);
  EXPECT_FALSE(run.sound);
  EXPECT_GE(run.summary.damage, 1u);
  const auto found = std::find_if(run.findings.begin(), run.findings.end(), [](const Finding& f) {
    return f.offset == GetParam().offset && f.kind == FindingClass::kDamage &&
           f.text.find(GetParam().words) == 0;
  });
  EXPECT_NE(found, run.findings.end())
      << ::testing::PrintToString(run.findings.size())
      << " findings, the first: " << (run.findings.empty() ? "" : run.findings[0].text);
}

// The offsets follow the layout. In the header card HeadCard is at 0, TailCard at 8 and TailByte
// at 12. In a card nxt_infile is at 5, prv_infile at 9 and the body size at 19, so the card at 63
// has its body size at 82 and the card at 105 has its prv_infile at 114. TailCard 130 is too close
// because 130 + 21 is 151, past TailByte 147. A body size of 177 makes the card at 105 end at 105
// + 21 + 177 = 303.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckFindsDamage,
    ::testing::Values(
        DamageCase{"HeaderCardCutOff", Recipe("header_card_cut_off_10"), 0,
                   "the header card is cut off: 10 of its 21 bytes are in the file"},
        DamageCase{"EmptyFile", Recipe("no_bytes"), 0,
                   "the header card is cut off: 0 of its 21 bytes"},
        DamageCase{"BadHeadCard", Recipe("head_card_0"), 0, "HeadCard is 0, not 21"},
        DamageCase{"HeadCardOnTheSecondCard", Recipe("head_card_on_the_second_card"), 0,
                   "HeadCard is 63, not 21"},
        DamageCase{"TailCardInsideTheHeaderCard", Recipe("tail_card_inside_the_header_card"), 8,
                   "TailCard 20 lies inside the header card"},
        DamageCase{"TailCardPastTailByte", Recipe("tail_card_past_tail_byte"), 8,
                   "TailCard 150 lies past TailByte 147"},
        DamageCase{"TailCardIsTailByte", Recipe("tail_card_is_tail_byte"), 8,
                   "TailCard equals TailByte 147"},
        DamageCase{"TailCardTooCloseToTailByte", Recipe("tail_card_too_close_to_tail_byte"), 8,
                   "TailCard 130 leaves no room for a card header below TailByte 147"},
        DamageCase{"TailCardNotTheLastCard", Recipe("tail_card_not_the_last_card"), 105,
                   "the chain ends with this card, but TailCard is 63"},
        DamageCase{"TailBytePastTheEnd", Recipe("tail_byte_past_the_end"), 12,
                   "TailByte 189 lies past the end of the file (147 bytes)"},
        DamageCase{"TailByteInsideTheHeaderCard", Recipe("tail_byte_inside_the_header_card"), 12,
                   "TailByte 7 lies inside the header card"},
        DamageCase{"BackwardLink", Recipe("backward_link_second"), 68,
                   "nxt_infile 21 leads backward"},
        DamageCase{"SelfLink", Recipe("self_link"), 68, "nxt_infile 63 leads to the card itself"},
        DamageCase{"LinkBeyondTheFile", Recipe("link_beyond_the_file"), 68,
                   "nxt_infile 5000 leads beyond the end of the file (147 bytes)"},
        DamageCase{"LinkPastTailByte", Recipe("link_past_tail_byte"), 68,
                   "nxt_infile 200 leads past TailByte 147"},
        DamageCase{"LinkIntoTheCard", Recipe("link_into_the_card"), 26,
                   "nxt_infile 50 leads into its own card, which ends at 63"},
        // A gap that the card after it does not vouch for by its way back.
        DamageCase{"LinkLeavesAGap",
                   [](CardImage& f) {
                     // The recipe alone leaves a card at 84 that links back to the first one,
                     // which makes the gap a mere note. Clearing its prv_infile takes that
                     // confirmation away, and the same gap of 84 - 63 = 21 bytes becomes damage.
                     Recipe("link_leaves_a_gap")(f);
                     f.Put32(84 + testsupport::kPrevAt, 0);
                   },
                   26, "nxt_infile 84 leaves a gap of 21 bytes behind its card, which ends at 63"},
        DamageCase{"FirstCardLinksBack", Recipe("first_card_links_back"), 30,
                   "prv_infile of the first card is 63, not 0"},
        DamageCase{"WrongPrvLink", Recipe("wrong_prv_link"), 114,
                   "prv_infile is 105, but the card before it in the chain is at 63"},
        DamageCase{"BadBodySize", Recipe("bad_body_size"), 82,
                   "body size 20 is neither 21 (message) nor 177 (room or floor)"},
        DamageCase{"CardPastTailByte", Recipe("card_past_tail_byte"), 105,
                   "the card ends at 303, past TailByte 147"},
        DamageCase{"CardCutOff", Recipe("card_cut_off"), 105,
                   "the card is cut off by the end of the file: 25 of its 42 bytes are there"},
        DamageCase{"ChainEndsBeforeTailByte", Recipe("chain_ends_before_tail_byte"), 105,
                   "the chain ends here, before TailByte 147"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CheckTest, AppendCutOffPastTailByteIsOnlyANote) {
  // Left by appends that stopped after the card header, or after the link
  // of the old tail card to it: the header card still describes the file
  // without them, and the next append takes the space over.
  CardImage linked = ThreeMessages();
  // Recipe() hands back a function, which is then called on the image.
  Recipe("linked_append_cut_off")(linked);
  CardImage unlinked = ThreeMessages();
  Recipe("unlinked_append_cut_off")(unlinked);

  // The link note comes first because the walk reaches the last card, whose nxt_infile is at 110,
  // before the bytes behind TailByte at 147 are reported. Notes are counted apart from damage and
  // leave Sound() true.
  const Checked with_link = CheckBytes(linked);
  EXPECT_TRUE(with_link.sound);
  EXPECT_THAT(with_link.findings,
              ElementsAre(Note(110,
                               "nxt_infile leads to TailByte 147, the link of an append cut off "
                               "or under way"),
                          Note(147,
                               "30 bytes past TailByte, left by an append cut off before its "
                               "end; the next append takes them over")));
  EXPECT_EQ(with_link.summary.notes, 2u);
  EXPECT_EQ(with_link.summary.damage, 0u);
  EXPECT_EQ(with_link.summary.cards, 3u);
  // Without the link only the bytes past the tail are left to mention, so this file gives one
  // finding where the linked one gives two.
  const Checked without_link = CheckBytes(unlinked);
  EXPECT_TRUE(without_link.sound);
  ASSERT_EQ(without_link.findings.size(), 1u);
  EXPECT_EQ(without_link.findings[0].offset, 147);
  EXPECT_EQ(without_link.findings[0].kind, FindingClass::kNote);
  EXPECT_THAT(without_link.findings[0].text, HasSubstr("21 bytes past TailByte"));
}

// Bytes between two cards whose links vouch for each other, as a repair
// leaves them: the chain is whole, and nothing reads them.
TEST(CheckTest, AGapBothLinksVouchForIsOnlyANote) {
  // The first card ends at 21 + 42 = 63 and its link leads to 84, where the next card names 21 as
  // the one before it. Links that agree in both directions turn the gap into a note, and all three
  // cards are still counted.
  CardImage file = ThreeMessages();
  Recipe("link_leaves_a_gap")(file);
  const Checked run = CheckBytes(file);
  EXPECT_TRUE(run.sound);
  EXPECT_THAT(run.findings, ElementsAre(Note(26,
                                             "nxt_infile 84 leads over a gap of 21 bytes behind "
                                             "its card, which ends at 63; the card there links "
                                             "back, so the chain is whole")));
  EXPECT_EQ(run.summary.cards, 3u);
}

TEST(CheckTest, EmptyCardFileAndMixedKindsAreSound) {
  // A default CardImage holds the header card and no cards, and that is a sound file.
  EXPECT_TRUE(CheckBytes(CardImage()).sound);
  CardImage mixed;
  // The room takes 21 to 219, so the message at 219 is the first card of another kind. The second
  // room changes the kind again but must not bring a second note.
  mixed.AddRoom("Hall", "hall.tst").AddMessage("hello").AddRoom("Cellar", "cellar.tst");
  const Checked run = CheckBytes(mixed);
  EXPECT_TRUE(run.sound);
  // Once, at the first card of the other kind.
  EXPECT_THAT(run.findings,
              ElementsAre(Note(219,
                               "a message card among room or floor cards: the file holds both "
                               "kinds, as a room file does that is also a room's message file")));
  EXPECT_EQ(run.summary.cards, 3u);
  EXPECT_EQ(run.summary.notes, 1u);

  // The other way round the first message ends at 63, and the wording changes with the kind that
  // came first.
  CardImage messages_first;
  messages_first.AddMessage("hello").AddRoom("Hall", "hall.tst");
  EXPECT_THAT(CheckBytes(messages_first).findings,
              ElementsAre(Note(63,
                               "a room or floor card among message cards: the file holds both "
                               "kinds, as a room file does that is also a room's message file")));
}

TEST(CheckTest, ReportsEveryProblemOfOneFile) {
  // HeadCard on the second card, the second card's prv_infile (the first
  // visited) and the third's body size.
  CardImage file = ThreeMessages();
  // The walk follows HeadCard to 63, so it meets two of the three cards. The findings are at 63 +
  // 9 = 72 for prv_infile and 105 + 19 = 124 for the body size. The list is exact: the bad size of
  // 300 must not bring a further finding about where the card would end.
  Recipe("many_problems")(file);
  const Checked run = CheckBytes(file);
  EXPECT_FALSE(run.sound);
  EXPECT_THAT(run.findings,
              ElementsAreArray({
                  Damage(0, "HeadCard is 63, not 21"),
                  Damage(72, "prv_infile of the first card is 105, not 0"),
                  Damage(124, "body size 300 is neither 21 (message) nor 177 (room or floor)"),
              }));
  EXPECT_EQ(run.summary.damage, 3u);
  // The first card is never reached from HeadCard 63, so it is not counted.
  EXPECT_EQ(run.summary.cards, 2u);
}

// What the replacement calls below saw and do.
struct SeamState {
  // The replacement calls are plain functions without a place for state of their own, so they
  // share this through g_seam. A countdown of n lets n calls through and fails the one after; -1
  // lets all of them through.
  std::string open_path;
  int open_flags = -1;
  int open_fd = -1;
  int preads_before_failure = -1;  // -1: none fails
  int fstats_before_failure = -1;
  int failure = EIO;
};
SeamState g_seam;

// Passes the call on unchanged and notes its path, its flags and the descriptor it gave, so that a
// test can later ask whether that descriptor is still open.
int RecordingOpen(const char* path, int flags, unsigned mode) {
  g_seam.open_path = path;
  g_seam.open_flags = flags;
  g_seam.open_fd = PosixSystemCalls().open(path, flags, mode);
  return g_seam.open_fd;
}

long FailingPread(int fd, void* buffer, std::size_t count, long long offset) {
  // The left-hand test keeps a counter of -1 from being decremented. When the counter is 0 the
  // call fails and the decrement leaves it at -1, so each countdown gives one failure and later
  // reads succeed until a test sets it again.
  if (g_seam.preads_before_failure >= 0 && g_seam.preads_before_failure-- == 0) {
    errno = g_seam.failure;
    return -1;
  }
  // A short read, so that the reader has to read on.
  return PosixSystemCalls().pread(fd, buffer, std::min<std::size_t>(count, 7), offset);
}

// Counts its own calls, apart from those of pread, so a test can make the first or the second stat
// fail while the reads go on working.
int FailingFstat(int fd, void* status) {
  if (g_seam.fstats_before_failure >= 0 && g_seam.fstats_before_failure-- == 0) {
    errno = g_seam.failure;
    return -1;
  }
  return PosixSystemCalls().fstat(fd, status);
}

class ThroughTheSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_seam outlives each test, so it is cleared before the replacement calls go in; otherwise a
    // path, a descriptor or a countdown from an earlier test would carry over.
    g_seam = {};
    SystemCalls calls = PosixSystemCalls();
    calls.open = RecordingOpen;
    calls.pread = FailingPread;
    calls.fstat = FailingFstat;
    guard_.emplace(calls);
    name_ = dir_.Path("three.tst");
    WriteFile(name_, ThreeMessages().Bytes());
  }
  void TearDown() override { guard_.reset(); }

  ShortTempDir dir_;
  std::string name_;
  std::optional<testsupport::SystemCallsGuard> guard_;
};

TEST_F(ThroughTheSeam, OpensExactlyTheNameGivenForReadingOnly) {
  // The card classes would cut this name to "kitchen-.text".
  const std::string name = dir_.Path("kitchen-messages.text");
  // The file exists under its full name only, so a reader that shortened the name as the card
  // classes do would find nothing to open.
  WriteFile(name, ThreeMessages().Bytes());
  Result<CardReader> reader = CardReader::Open(name);
  // The message behind << is evaluated only when the assertion fails, so error() is never asked of
  // a reader that did open.
  ASSERT_TRUE(reader) << reader.error().text;
  EXPECT_EQ(g_seam.open_path, name);
  // The access mode is a field of values, not a single bit, and O_RDONLY is 0 on Linux, so it has
  // to be masked out and compared. O_NOCTTY keeps a terminal from becoming the controlling one,
  // and O_CLOEXEC keeps the descriptor out of programs started later.
  EXPECT_EQ(g_seam.open_flags & O_ACCMODE, O_RDONLY);
  EXPECT_NE(g_seam.open_flags & O_NONBLOCK, 0) << "a FIFO would hang the open";
  EXPECT_NE(g_seam.open_flags & O_NOCTTY, 0);
  EXPECT_NE(g_seam.open_flags & O_CLOEXEC, 0);

  // Asks the kernel how the descriptor is really open, apart from the flags that were passed in.
  // The loop skips words up to "flags:", whose value is written in octal. Should that word be
  // missing, the stream fails and the assertion below says so.
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(g_seam.open_fd));
  std::string key;
  unsigned long flags = 0;
  while (info >> key && key != "flags:") {
  }
  info >> std::oct >> flags;
  ASSERT_TRUE(info) << "no flags in fdinfo";
  EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned long>(O_RDONLY));

  EXPECT_EQ(reader->header().header_bytes, 21u);
  EXPECT_EQ(reader->header().file_length, 147);
  EXPECT_EQ(reader->header().header_card->TailCard, 105);
  EXPECT_EQ(WalkAll(*reader).cards.size(), 3u);
}

TEST_F(ThroughTheSeam, ClosesTheFileWithTheReader) {
  {
    Result<CardReader> reader = CardReader::Open(name_);
    ASSERT_TRUE(reader);
    // The descriptor has to go along with the move: it stays open while the new owner lives, and
    // is closed once the block ends and both objects are gone.
    Result<CardReader> moved = std::move(reader);
    ASSERT_GE(fcntl(g_seam.open_fd, F_GETFD), 0);
  }
  EXPECT_EQ(fcntl(g_seam.open_fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(ThroughTheSeam, AFailedReadOfTheHeaderCardIsAnErrorValue) {
  struct Case {
    int preads;
    int fstats;
  };
  // The open's own stat, the length's stat under the lock, the header card.
  for (const Case c : {Case{-1, 0}, Case{-1, 1}, Case{0, -1}}) {
    // Both counters are set for each case, so nothing is left over from the case before.
    g_seam.preads_before_failure = c.preads;
    g_seam.fstats_before_failure = c.fstats;
    const Result<CardReader> reader = CardReader::Open(name_);
    ASSERT_FALSE(reader) << c.preads << " " << c.fstats;
    EXPECT_EQ(reader.error().code, ErrorCode::kCannotRead);
    EXPECT_EQ(reader.error().file, name_);
    EXPECT_EQ(reader.error().system_error, EIO);
    EXPECT_EQ(reader.error().text, "Input/output error");
    // Not left open.
    EXPECT_EQ(fcntl(g_seam.open_fd, F_GETFD), -1);
  }
}

TEST_F(ThroughTheSeam, AFailedReadEndsTheWalkWithAnErrorValue) {
  Result<CardReader> reader = CardReader::Open(name_);
  ASSERT_TRUE(reader);
  // Each card header and body takes three reads of at most 7 bytes: the
  // failure comes inside the third card's header.
  g_seam.preads_before_failure = 13;
  g_seam.failure = ENXIO;
  CardCursor cards = reader->Cards();
  std::vector<FilePos> seen;
  while (cards.Next()) seen.push_back(cards.card().position);
  EXPECT_THAT(seen, ElementsAre(21, 63));
  // A walk ended by a failed read has an error and no stop: nothing is known about the chain
  // beyond that point, so it must not look like damage in the file.
  EXPECT_FALSE(cards.stop().has_value());
  ASSERT_TRUE(cards.error().has_value());
  EXPECT_EQ(cards.error()->code, ErrorCode::kCannotRead);
  EXPECT_EQ(cards.error()->file, name_);
  EXPECT_EQ(cards.error()->system_error, ENXIO);
  EXPECT_EQ(cards.error()->text, std::strerror(ENXIO));
  // The countdown is back at -1, so a read would succeed now. The cursor must stay ended all the
  // same and not pick the walk up again after an error.
  EXPECT_FALSE(cards.Next());

  // Armed again for the check, whose first read now fails. The error comes back in the result and
  // not as a finding, and failure still holds ENXIO.
  g_seam.preads_before_failure = 0;
  const Result<CheckSummary> check = reader->Check([](const Finding&) {});
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().system_error, ENXIO);
}

// Reads of at most one card header at a time: the reader gets each card's
// bytes in pieces, and never has the next card at hand.
long ScantPread(int fd, void* buffer, std::size_t count, long long offset) {
  // Caps the count at 21, the size of a card header, and passes the rest on. A message card of 42
  // bytes needs at least two such reads, and a room card of 198 at least ten.
  return PosixSystemCalls().pread(fd, buffer, std::min<std::size_t>(count, 21), offset);
}

// Opens the file afresh, so it reads through whichever system calls are in place at that moment.
// summary is written only when the check succeeds; otherwise it keeps the caller's defaults.
std::vector<Finding> CheckOfFile(const std::string& name, CheckSummary& summary) {
  std::vector<Finding> findings;
  Result<CardReader> reader = CardReader::Open(name);
  EXPECT_TRUE(reader) << reader.error().text;
  if (!reader) return findings;
  const Result<CheckSummary> check =
      reader->Check([&findings](const Finding& f) { findings.push_back(f); });
  EXPECT_TRUE(check);
  if (check) summary = *check;
  return findings;
}

// The check passes the cards it has nothing to say about in a quick loop
// when it has many of them at hand, and looks at each card apart when the
// bytes come a card header at a time. Both must find the same in any file:
// sound ones, and ones damaged at random.
TEST(CardReaderCheck, FindsTheSameWhateverTheReadsDeliver) {
  ShortTempDir dir;
  const std::string name = dir.Path("cards.tst");
  // Twelve rooms make 21 + 12 * 198 = 2397 bytes, and forty messages make 21 + 40 * 42 = 1701.
  CardImage rooms;
  for (int i = 0; i < 12; ++i) rooms.AddRoom("room " + std::to_string(i), "m.tst");
  CardImage messages;
  for (int i = 0; i < 40; ++i) messages.AddMessage("message " + std::to_string(i));
  // A fixed seed gives the same damage in each run, so a round that fails can be repeated by its
  // number. The product wraps at 32 bits, and the shift drops the low bits, which repeat soonest
  // in such a generator. below must not be 0.
  std::uint32_t seed = 12345;
  const auto random = [&seed](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  int damaged = 0;
  for (int round = 0; round < 300; ++round) {
    // One round in three uses the rooms, the other two the messages, so cards of both sizes go
    // through both ways of checking.
    std::string bytes = (round % 3 == 0 ? rooms : messages).Bytes();
    // One to three bytes changed in the cards' headers or links, or none.
    const auto changes = round < 4 ? 0 : 1 + random(3);
    for (std::uint32_t c = 0; c < changes; ++c) {
      // Positions start at 21, behind the header card, which therefore stays as it was built.
      const std::size_t at = 21 + random(static_cast<std::uint32_t>(bytes.size() - 21));
      // About a quarter of the changes write a zero, the value that ends a chain when it fills a
      // link; the others write a byte drawn from the full range.
      bytes[at] = static_cast<char>(random(4) == 0 ? 0 : random(256));
    }
    // Up to 59 bytes go from the end: more than a message card of 42 bytes, but less than a room
    // card of 198. This also applies to round 0, so rounds 1 to 3 are the ones left wholly as
    // built.
    if (round % 7 == 0) bytes.resize(bytes.size() - random(60));
    WriteFile(name, bytes);
    SCOPED_TRACE("round " + std::to_string(round));
    CheckSummary quick;
    const std::vector<Finding> at_hand = CheckOfFile(name, quick);
    CheckSummary apart;
    std::vector<Finding> piecemeal;
    {
      // The replacement lives in this block only, so the next round's first check gets the
      // platform's reads again.
      SystemCalls calls = PosixSystemCalls();
      calls.pread = ScantPread;
      const testsupport::SystemCallsGuard scant(calls);
      piecemeal = CheckOfFile(name, apart);
    }
    EXPECT_EQ(at_hand, piecemeal);
    EXPECT_EQ(quick.cards, apart.cards);
    EXPECT_EQ(quick.damage, apart.damage);
    EXPECT_EQ(quick.notes, apart.notes);
    if (!quick.Sound()) ++damaged;
    // Stops at the first round that differs instead of repeating the report for the rounds after
    // it. The trace above names the round.
    if (::testing::Test::HasFailure()) return;
  }
  // Guards the test itself: if the changes hardly ever did damage, both ways would agree on sound
  // files and show little. Not every round can count, as a change may fall in a body or write the
  // value already there.
  EXPECT_GT(damaged, 100) << "the rounds should damage most files";
}

// error is the number the system gave, or 0 where no call failed and the reader itself turned the
// file down for its type.
struct RefusalCase {
  std::string name;
  ErrorCode code;
  int error;
  const char* text;
};

TEST(CardReaderOpen, RefusesWhatIsNoRegularFileWithTheReason) {
  ShortTempDir dir;
  // Nobody opens this FIFO for writing, so a plain open for reading would wait here without end.
  // The refusal has to come back without a writer.
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  WriteFile(dir.Path("plain.tst"), ThreeMessages().Bytes());
  const RefusalCase cases[] = {
      {dir.Path("missing.tst"), ErrorCode::kCannotOpen, ENOENT, "No such file or directory"},
      {dir.Path("missing/x.tst"), ErrorCode::kCannotOpen, ENOENT, "No such file or directory"},
      {dir.Path("plain.tst/x.tst"), ErrorCode::kCannotOpen, ENOTDIR, "Not a directory"},
      {dir.Path(""), ErrorCode::kIsDirectory, EISDIR, "Is a directory"},
      {dir.Path("fifo"), ErrorCode::kNotRegularFile, 0, "Not a regular file"},
      {"/dev/null", ErrorCode::kNotRegularFile, 0, "Not a regular file"},
  };
  // The file name in the error has to be the name as it was passed in, for each kind of refusal.
  for (const RefusalCase& c : cases) {
    const Result<CardReader> reader = CardReader::Open(c.name);
    ASSERT_FALSE(reader) << c.name;
    EXPECT_EQ(reader.error().code, c.code) << c.name;
    EXPECT_EQ(reader.error().file, c.name);
    EXPECT_EQ(reader.error().system_error, c.error) << c.name;
    EXPECT_EQ(reader.error().text, c.text) << c.name;
  }
}

// Reads everything a reader's walk and check give: the same for a file
// however it was read.
std::string Everything(const CardReader& reader) {
  std::string seen;
  CardCursor cards = reader.Cards();
  while (cards.Next()) seen += std::to_string(cards.card().position) + " ";
  seen += "stop " + std::to_string(static_cast<int>(cards.stop()->end)) + ";";
  const Result<CheckSummary> check =
      reader.Check([&seen](const Finding& f) { seen += std::to_string(f.offset) + f.text + ";"; });
  seen += check ? std::to_string(check->cards) + " cards" : check.error().text;
  return seen;
}

// What is not a regular file is read to its end and then walked and checked
// as the same bytes in a file would be; nothing guarded it, and the reader
// says so.
TEST(CardReaderOpen, ReadsAPipeOrADeviceToItsEndWhenAskedTo) {
  ShortTempDir dir;
  CardImage cut_off = ThreeMessages();
  // The link and the four bytes of "part" give the image two things worth a note, so the
  // comparison below covers findings as well as positions.
  cut_off.Put32(110, 147);  // an append cut off after its link
  cut_off.Append("part");
  const std::string plain = dir.Path("plain.tst");
  WriteFile(plain, cut_off.Bytes());
  const Result<CardReader> from_file = CardReader::Open(plain);
  ASSERT_TRUE(from_file);
  EXPECT_FALSE(from_file->streamed());

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string& bytes = cut_off.Bytes();
  // The 151 bytes fit into the pipe's buffer, so this write finishes before anyone reads.
  ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The end of a pipe shows only when no write end is open. With this one left open, reading to
  // the end would wait forever.
  close(ends[1]);
  const Result<CardReader> piped = CardReader::OpenDescriptor(ends[0], "-", OtherFiles::kReadToEnd);
  ASSERT_TRUE(piped) << piped.error().text;
  EXPECT_TRUE(piped->streamed());
  EXPECT_EQ(piped->name(), "-");
  EXPECT_EQ(piped->header().file_length, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(piped->header().BytesPastTail(), 4);
  EXPECT_EQ(Everything(*piped), Everything(*from_file));
  // The descriptor stays the caller's.
  EXPECT_EQ(close(ends[0]), 0);

  // A FIFO waits for its writer at the open, as for any other reader.
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing waits for a reader, and the reader waits for a writer, so the two
  // opens need a thread each. The 151 bytes go out as fifteen writes of 10 bytes and one of 1.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t at = 0; at < bytes.size(); at += 10) {  // in pieces, as a pipe may come
      const std::size_t n = std::min<std::size_t>(10, bytes.size() - at);
      if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    close(fd);
  });
  const Result<CardReader> fed = CardReader::Open(fifo, OtherFiles::kReadToEnd);
  // Joined before the assertion: an ASSERT_ that returned with the thread still joinable would end
  // the whole program in the thread's destructor.
  writer.join();
  ASSERT_TRUE(fed) << fed.error().text;
  EXPECT_TRUE(fed->streamed());
  EXPECT_EQ(Everything(*fed), Everything(*from_file));

  // The device gives no bytes at all. That is no failure to open but an empty file, with a length
  // of 0 and no header card.
  const Result<CardReader> null = CardReader::Open("/dev/null", OtherFiles::kReadToEnd);
  ASSERT_TRUE(null);
  EXPECT_EQ(null->header().file_length, 0);
  EXPECT_FALSE(null->header().header_card);

  // Directories are refused all the same.
  const Result<CardReader> directory = CardReader::Open(dir.Path(""), OtherFiles::kReadToEnd);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().code, ErrorCode::kIsDirectory);
}

// A regular file behind a descriptor, standard input from a redirection for
// one, is read in place under the lock, and left open.
TEST(CardReaderOpen, ReadsARegularFileAtADescriptorInPlace) {
  ShortTempDir dir;
  const std::string plain = dir.Path("plain.tst");
  WriteFile(plain, ThreeMessages().Bytes());
  const int fd = open(plain.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A reader that relied on the descriptor's own position would start in the first card, 29 bytes
  // in, instead of at the header card.
  ASSERT_EQ(lseek(fd, 50, SEEK_SET), 50);  // where it is does not matter
  {
    const Result<CardReader> reader = CardReader::OpenDescriptor(fd, "-");
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->streamed());
    EXPECT_EQ(reader->header().file_length, 147);
    EXPECT_EQ(Everything(*reader), Everything(*CardReader::Open(plain)));
  }
  // close() succeeds only on a descriptor that is still open, so this shows that the reader did
  // not close it when it went away.
  EXPECT_EQ(close(fd), 0);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Without kReadToEnd a pipe is refused by its type. Nothing was written and the write end is
  // open, so an attempt to read it would hang.
  const Result<CardReader> refused = CardReader::OpenDescriptor(ends[0], "-");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kNotRegularFile);
  close(ends[0]);
  close(ends[1]);
}

// The reader must never read a header card half rewritten: it waits while an
// appender holds the header card, and then sees the append whole.
TEST(CardReaderOpen, WaitsForAnAppendToFinish) {
  ShortTempDir dir;
  const std::string name = dir.Path("busy.tst");
  FirstCard().CreateFile(name);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = SpawnChild(
      [&] {
        FirstCard appender;
        // The child opens for append first and only then writes to the pipe, so the parent's open
        // cannot come before the appender has the file. The 300 ms give the parent time to get to
        // its own open while the child is still in the middle of the append.
        appender.OpenFileForAppend(name);
        const char go = appender.HoldsSoundFile() ? 'y' : 'n';
        if (write(ready[1], &go, 1) != 1) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        MessageCard message;
        SetTextKeepingTail(message.bodytext, "late");
        // The append adds one message card of 42 bytes and moves TailByte from 21 to 63.
        message.SaveSelf(appender);
        appender.CloseFile();
        return 0;
      },
      -1, -1, -1);
  ASSERT_GT(child, 0);
  char go = 0;
  // Blocks until the child reports. 'n' would mean that it never held a sound file, and the test
  // would then show nothing about waiting.
  ASSERT_EQ(read(ready[0], &go, 1), 1);
  EXPECT_EQ(go, 'y');

  const Result<CardReader> reader = CardReader::Open(name);
  // The child is waited for and the pipe closed before the result is asserted, so a failed open
  // leaves no process behind.
  EXPECT_EQ(WaitForChild(child), 0);
  close(ready[0]);
  close(ready[1]);
  ASSERT_TRUE(reader);
  // Read before the append, the header card would say 21.
  EXPECT_EQ(reader->header().header_card->TailByte, 63);
  EXPECT_EQ(reader->header().file_length, 63);
}

TEST(CardReaderOpen, HoldsNoLockOnceOpen) {
  ShortTempDir dir;
  const std::string name = dir.Path("free.tst");
  WriteFile(name, ThreeMessages().Bytes());
  const Result<CardReader> reader = CardReader::Open(name);
  ASSERT_TRUE(reader);
  // The reader is still in scope at this point, so the lock has to have been given up by the time
  // Open returned and not when the reader is destroyed.
  FileHandle appender = kNoHandle;
  OpenHandle(appender, name, kOpenReadWrite);
  ASSERT_NE(appender, kNoHandle);
  LockRegion(appender, kHeaderCardStart, kHeaderCardSize);
  EXPECT_EQ(IoStatus(), 0) << "the header card is still locked";
  CloseHandle(appender);
}

// Everything a reader does, its failures included, in one go.
void UseTheReaderEveryWay(const std::string& dir) {
  // Gives the second card a link backward to 21 and a body size of 300, and adds 4 bytes past the
  // tail, so that the walk stops early and the check has something to report.
  CardImage damaged = ThreeMessages();
  damaged.Put32(68, 21);
  damaged.Put16(82, 300);
  damaged.Append("tail");
  WriteFile(dir + "/damaged.tst", damaged.Bytes());
  // The other names are a missing file, the directory itself and a FIFO the caller has made; they
  // are refused and skipped. The results are dropped on purpose, as the caller looks only at what
  // was written and at IoStatus.
  for (const std::string name : {"/damaged.tst", "/missing.tst", "", "/fifo"}) {
    Result<CardReader> reader = CardReader::Open(dir + name);
    if (!reader) continue;
    CardCursor cards = reader->Cards();
    while (cards.Next()) {
    }
    reader->Check([](const Finding&) {});
  }
  CardImage cut;
  // Five bytes are less than a header card, so this goes through the check and the walk of a file
  // that has none.
  cut.Resize(5);
  CardReader memory = CardReader::FromBytes(cut.Span());
  memory.Check([](const Finding&) {});
  CardCursor cards = memory.Cards();
  cards.Next();
}

TEST(CardReaderTest, WritesNothingToTheStandardDescriptorsNorToIoStatus) {
  ShortTempDir dir;
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  FileHandle handle = kNoHandle;
  // A status that is not 0 is set up first. A reader that used the shared status would overwrite
  // it, be it with a success or with another error, and the last line would show it.
  OpenHandle(handle, dir.Path("not-there"), kOpenRead);  // leaves IoStatus at 2
  ASSERT_EQ(IoStatus(), kDosFileNotFound);
  // Both ways out: the console sink, and the descriptors themselves.
  const testsupport::OutputFile out;
  const testsupport::OutputFile err;
  testsupport::Captured output;
  {
    // The descriptors are redirected in a block of their own, so they are back in place before the
    // expectations run; otherwise a failure message would go into the files being examined.
    const testsupport::Redirect out_scope(1, out.fd());
    const testsupport::Redirect err_scope(2, err.fd());
    output = testsupport::CaptureOutput([&dir] { UseTheReaderEveryWay(dir.Path("")); });
  }
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(out.Contents(), "");
  EXPECT_EQ(err.Contents(), "");
  EXPECT_EQ(IoStatus(), kDosFileNotFound);
}

// A walk from a card of the chain, or from the card after it, for a reader
// that goes on where it left off: past thousands of cards of one kind and a
// change of kind, and refused with where the chain passes a position that
// is no card of it.
TEST(CardsFrom, StartsAtACardOfTheChainOrAfterIt) {
  CardImage file;
  for (int i = 0; i < 3000; ++i) file.AddMessage("m" + std::to_string(i));
  file.AddRoom("Hall", "h.msg");
  for (int i = 0; i < 10; ++i) file.AddMessage("n" + std::to_string(i));
  const CardReader reader = CardReader::FromBytes(file.Span(), "mixed.tst");
  // Gives the position of the first card and moves the cursor past it. -1 stands for a refused
  // start as well as for a walk without cards, and no card lies there.
  const auto first_of = [](Result<CardCursor>& cards) -> std::int64_t {
    if (!cards || !cards->Next()) return -1;
    return cards->card().position;
  };
  // The first card, its neighbour, the last message before the room, the room itself and the last
  // card of all, number 3010 of 3011 when counted from 0.
  for (const std::size_t index :
       {std::size_t{0}, std::size_t{1}, std::size_t{2999}, std::size_t{3000}, std::size_t{3010}}) {
    SCOPED_TRACE(index);
    const FilePos at = file.PositionOf(index);
    Result<CardCursor> from = reader.CardsFrom(at);
    EXPECT_EQ(first_of(from), at);
    Result<CardCursor> after = reader.CardsAfter(at);
    if (index + 1 < file.CardCount()) {
      EXPECT_EQ(first_of(after), file.PositionOf(index + 1));
      // The rest of the walk is the walk's.
      std::size_t cards = 2;
      while (after->Next()) ++cards;
      // cards starts at 2 for the card at index and the one first_of has taken. From index 2999
      // the walk after it has 11 cards, so cards comes to 12 and 2999 + 12 gives all 3011.
      EXPECT_EQ(index + cards, file.CardCount());
    } else {
      // Going on after the last card is no error: the cursor is there, has nothing to give and
      // ends complete. Its count is that of its own walk, so it is 0 and not 3011.
      ASSERT_TRUE(after);
      EXPECT_FALSE(after->Next());
      EXPECT_TRUE(after->stop()->Complete());
      EXPECT_EQ(after->stop()->cards, 0u);
    }
  }
  // The room starts at 21 + 3000 * 42 = 126021, so the position asked for is 126026, inside it.
  // The next card, at 126021 + 198 = 126219, is the one the message names.
  const Result<CardCursor> inside = reader.CardsFrom(file.PositionOf(3000) + 5);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().code, ErrorCode::kNotInChain);
  EXPECT_EQ(inside.error().text,
            "No card of the chain at position " + std::to_string(file.PositionOf(3000) + 5) +
                ": the first card past it is at " + std::to_string(file.PositionOf(3001)));
  // A walk that stops short of the position says where.
  CardImage broken = CardImage::Messages({"one", "two", "three"});
  // Card 1 is the second, at 63, and its link is at 68. Sent back to 21, the walk never gets to
  // the third card at 105, although its bytes are intact, and the error gives the walk's own
  // reason for stopping.
  broken.LinkNext(1, 21);
  const CardReader damaged = CardReader::FromBytes(broken.Span(), "broken.tst");
  const Result<CardCursor> beyond = damaged.CardsFrom(105);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().text,
            "No card of the chain at position 105: the walk stopped short of it, at offset 68: "
            "nxt_infile 21 leads backward");
}

}  // namespace
}  // namespace cardfile
