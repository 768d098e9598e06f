// The image builder is the tests' own account of the format, so it is held
// to the examples of the format's description rather than to the library.
#include "tests/support/CardImage.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/support/LittleEndianBytes.h"
#include "tests/support/TextFields.h"

namespace cardfile {
namespace {

using testsupport::CardChain;
using testsupport::CardImage;
using testsupport::DateWord;
using testsupport::kEmptyCardFile;
using testsupport::kSampleDateShown;
using testsupport::kSampleStamp;
using testsupport::Le32At;
using testsupport::MatchesImage;
using testsupport::ReadCardAt;
using testsupport::ReadChain;
using testsupport::ReadHeaderCard;
using testsupport::SetTextKeepingTail;
using testsupport::SetTextPadded;
using testsupport::ShownDate;
using testsupport::StampBytes;
using testsupport::Tail;

// Four 32-bit numbers of 21 and five zero bytes make 4 * 4 + 5 = 21 bytes, so TailByte equals the
// file's own length. The length is given outright because the literal contains NULs, at the first
// of which a string built from the pointer alone would end.
TEST(CardImage, EmptyFileIsTheDescribedHeaderCard) {
  const std::string expected("\x15\0\0\0\x15\0\0\0\x15\0\0\0\x15\0\0\0\0\0\0\0\0", 21);
  EXPECT_EQ(kEmptyCardFile, expected);
  EXPECT_EQ(CardImage().Bytes(), expected);
}

// The stamp's bytes are three little-endian words: the date, 0x034D = 845 minutes for 14:05, and
// 0x249A = 9370 milliseconds for 9.37 seconds. The last line shows that years count from 1900 and
// run past 99: 2005 appears as 105.
TEST(CardImage, SampleStampIsTheDescribedExample) {
  EXPECT_EQ(DateWord(1995, 3, 7), kSampleStamp.date);
  EXPECT_EQ(kSampleStamp.minutes, 14 * 60 + 5);
  EXPECT_EQ(kSampleStamp.millis, (9 * 100 + 37) * 10);
  EXPECT_EQ(StampBytes(kSampleStamp), std::string("\x67\xBE\x4D\x03\x9A\x24", 6));
  EXPECT_EQ(ShownDate(kSampleStamp.date), kSampleDateShown);
  EXPECT_EQ(ShownDate(DateWord(2005, 11, 23)), " 105-11-23 ");
}

// Message cards take 42 bytes, so three of them after the 21-byte header card end at 147. Room
// cards take 21 + 177 = 198, which puts them at 21, 219 and 417 with TailByte at 615.
TEST(CardImage, CardsLieWhereTheExamplesPutThem) {
  const std::string messages = CardImage::Messages({"one", "two", "three"}).Bytes();
  // An ASSERT, since the fixed offsets below make sense only in a file of this size.
  ASSERT_EQ(messages.size(), 147u);
  EXPECT_EQ(Le32At(messages, 8), 105);
  EXPECT_EQ(Le32At(messages, 12), 147);
  EXPECT_EQ(Le32At(messages, 26), 63);
  EXPECT_EQ(Le32At(messages, 68), 105);
  EXPECT_EQ(messages.substr(63, 5), std::string("MSG \0", 5));
  EXPECT_EQ(ReadCardAt(messages, 63).prev, 21);
  EXPECT_EQ(ReadCardAt(messages, 63).MessageText(), "two");

  CardImage rooms;
  rooms.AddRoom("Hall", "h.msg").AddRoom("Kitchen", "k.msg").AddRoom("Attic", "a.msg");
  EXPECT_EQ(rooms.PositionOf(2), 417);
  EXPECT_EQ(rooms.TailCard(), 417);
  EXPECT_EQ(rooms.TailByte(), 615);
  EXPECT_EQ(ReadHeaderCard(rooms.Bytes()).tail_byte, 615);
  EXPECT_EQ(ReadCardAt(rooms.Bytes(), 219).RoomFile(), "k.msg");
  EXPECT_EQ(ReadCardAt(rooms.Bytes(), 219).bodysize, 177);
}

TEST(CardImage, ChainReaderTellsSoundFromDamaged) {
  const CardImage three = CardImage::Messages({"one", "two", "three"});
  const CardChain sound = ReadChain(three.Bytes());
  ASSERT_TRUE(sound.sound()) << sound.problem;
  EXPECT_EQ(sound.MessageTexts(), (std::vector<std::string>{"one", "two", "three"}));

  // Each case damages its own copy of three. The same appended bytes appear under both Tail
  // values: they are a fault with kAtEnd and accepted with kCutOff. TailByte 189 is one message
  // card past the end at 147, and a file of 20 bytes is one short of the header card, which
  // kCutOff does not excuse.
  const struct {
    const char* name;
    CardImage image;
    Tail tail;
    bool sound;
  } cases[] = {
      {"link to itself", CardImage(three).LinkNext(1, 63), Tail::kAtEnd, false},
      {"link backward", CardImage(three).LinkNext(1, 21), Tail::kAtEnd, false},
      {"wrong prv_infile", CardImage(three).Put32(105 + 9, 21), Tail::kAtEnd, false},
      {"TailByte past the end", CardImage(three).Put32(12, 189), Tail::kAtEnd, false},
      {"bytes past TailByte", CardImage(three).Append("partial"), Tail::kAtEnd, false},
      {"bytes past TailByte, cut off", CardImage(three).Append("partial"), Tail::kCutOff, true},
      {"linked to the cut-off card", CardImage(three).LinkNext(2, 147).Append("partial"),
       Tail::kCutOff, true},
      {"header card cut short", CardImage(three).Resize(20), Tail::kCutOff, false},
  };
  for (const auto& c : cases) {
    const CardChain read = ReadChain(c.image.Bytes(), c.tail);
    EXPECT_EQ(read.sound(), c.sound) << c.name << ": " << read.problem;
  }
}

TEST(CardImage, MatchingIgnoresOnlyAValidTimeOfDay) {
  const CardImage expected = CardImage(DateWord(2024, 2, 29)).AddMessage("hello");
  std::string actual = expected.Bytes();
  // Offset 15 of the card header holds the minutes and then the milliseconds; substr(2) drops the
  // date word before them. 1439 is 23:59, the last minute of a day.
  actual.replace(21 + 15, 4, StampBytes({0, 1439, 59990}).substr(2));
  EXPECT_TRUE(MatchesImage(actual, expected));

  std::string bad_time = expected.Bytes();
  // 1440 is one minute too many. It is passed in the date's place only to have it encoded, and its
  // two bytes are then written over the minutes.
  bad_time.replace(21 + 15, 2, StampBytes({1440, 0, 0}).substr(0, 2));
  EXPECT_FALSE(MatchesImage(bad_time, expected));

  std::string other_text = expected.Bytes();
  // 21 + 21 is the first byte of the body, so "hello" becomes "jello".
  other_text[21 + 21] = 'j';
  EXPECT_FALSE(MatchesImage(other_text, expected));
  EXPECT_FALSE(MatchesImage(expected.Bytes() + "x", expected));
}

TEST(TextFields, OneFillPadsWithNulTheOtherKeepsTheTail) {
  std::array<char, 6> padded{};
  std::array<char, 6> typed{};
  // Six characters fill the field exactly, so neither fill leaves room for a NUL.
  SetTextPadded(padded, "abcdef");
  SetTextKeepingTail(typed, "abcdef");
  EXPECT_EQ(std::string(padded.data(), 6), "abcdef");
  EXPECT_EQ(std::string(typed.data(), 6), "abcdef");
  SetTextPadded(padded, "xy");
  SetTextKeepingTail(typed, "xy");
  EXPECT_EQ(std::string(padded.data(), 6), std::string("xy\0\0\0\0", 6));
  // Only indexes 0 to 2 are written; "def" is left from the earlier text.
  EXPECT_EQ(std::string(typed.data(), 6), std::string("xy\0def", 6));
  // Text that is too long is cut at the field's six bytes.
  SetTextKeepingTail(typed, "longer than six");
  EXPECT_EQ(std::string(typed.data(), 6), "longer");
}

}  // namespace
}  // namespace cardfile
