// The format core: each record against bytes written out by hand, and the
// rules that readers and writers share, as tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cardfile/CardFormat.h"

namespace cardfile {
namespace {

// Values beyond the first N are dropped and a short list leaves zeros at the end. Each value has
// to fit in eight bits, because std::byte(v) discards the rest.
template <std::size_t N>
std::array<std::byte, N> Bytes(const std::vector<unsigned>& values) {
  std::array<std::byte, N> out{};
  for (std::size_t i = 0; i < values.size() && i < N; ++i) out[i] = std::byte(values[i]);
  return out;
}

// Fields start at offsets 0, 4, 8, 12, 16 and 17, all four bytes long and low byte first except
// the one-byte FileType. That leaves MaxSize unaligned at 17, where FE FF FF FF must come back as
// -2. Each field holds a different value, so two swapped fields show.
TEST(CardFormatTest, HeaderCardFieldsLieWhereTheFormatSays) {
  const auto bytes = Bytes<21>({0x15, 0,    0,    0,    0x16, 0,    0,    0,    0x01, 0x02, 0x03,
                                0x04, 0xFF, 0xFF, 0xFF, 0x7F, 0x09, 0xFE, 0xFF, 0xFF, 0xFF});
  const HeaderCardRecord header = DecodeHeaderCard(bytes);
  EXPECT_EQ(header.HeadCard, 21);
  EXPECT_EQ(header.HeadByte, 22);
  EXPECT_EQ(header.TailCard, 0x04030201);
  EXPECT_EQ(header.TailByte, 0x7FFFFFFF);
  EXPECT_EQ(header.FileType, 9);
  EXPECT_EQ(header.MaxSize, -2);
  // Encoding the decoded record must give the same 21 bytes, which catches a field that is read at
  // one offset and written at another.
  std::array<std::byte, 21> again{};
  EncodeHeaderCard(header, again);
  EXPECT_EQ(again, bytes);
}

// The start flag takes five bytes, "MSG " and a zero, so nxt_infile begins at offset 5, prv_infile
// at 9, the three 16-bit parts of the date stamp at 13 and bodysize at 19. For example B1 00 at
// the end is 177.
TEST(CardFormatTest, CardHeaderFieldsLieWhereTheFormatSays) {
  const auto bytes = Bytes<21>({'M', 'S', 'G',  ' ',  0,    0x3F, 0,    0,    0,    0x15, 0,
                                0,   0,   0x98, 0xFD, 0x2B, 0x03, 0x10, 0x27, 0xB1, 0x00});
  const CardHeaderRecord header = DecodeCardHeader(bytes);
  EXPECT_EQ(std::string(header.startflag.data(), 4), "MSG ");
  EXPECT_EQ(header.nxt_infile, 63);
  EXPECT_EQ(header.prv_infile, 21);
  EXPECT_EQ(header.datestamp, (DateStamp{0xFD98, 0x032B, 0x2710}));
  EXPECT_EQ(header.bodysize, 177);
  std::array<std::byte, 21> again{};
  EncodeCardHeader(header, again);
  EXPECT_EQ(again, bytes);
}

TEST(CardFormatTest, BodiesKeepEveryByteOfTheirTextFields) {
  std::array<std::byte, 21> message{};
  std::memcpy(message.data(), "twenty-one characters", 21);  // no NUL: the field is full
  const MessageBodyRecord text = DecodeMessageBody(message);
  // The length is given because a full field has no terminator; building the string from the
  // pointer alone would read on past it.
  EXPECT_EQ(std::string(text.bodytext.data(), 21), "twenty-one characters");
  std::array<std::byte, 21> message_again{};
  EncodeMessageBody(text, message_again);
  EXPECT_EQ(message_again, message);

  std::array<std::byte, 177> place{};
  std::memcpy(place.data(), "Kitchen", 7);
  std::memcpy(place.data() + 20, "kitchen.msg", 11);
  // first_ptr lies at 85 to 88, last_ptr at 89 to 92 and the list at 93 to 176, so byte 176 is
  // list[83].
  place[85] = std::byte{0x2A};   // first ptr 42
  place[92] = std::byte{0x80};   // last ptr, top byte: negative
  place[176] = std::byte{0x5A};  // the list's last byte
  const PlaceBodyRecord body = DecodePlaceBody(place);
  EXPECT_EQ(std::string(body.name.data()), "Kitchen");
  EXPECT_EQ(std::string(body.file_name.data()), "kitchen.msg");
  EXPECT_EQ(body.first_ptr, 42);
  EXPECT_EQ(body.last_ptr, static_cast<FilePos>(0x80000000u));
  EXPECT_EQ(body.list[83], std::byte{0x5A});
  std::array<std::byte, 177> place_again{};
  EncodePlaceBody(body, place_again);
  EXPECT_EQ(place_again, place);
}

// The size must match exactly: 178, one more than a place body, is already of the other kind.
TEST(CardFormatTest, BodyKindsAreToldApartBySize) {
  EXPECT_EQ(KindOf(21), BodyKind::kMessage);
  EXPECT_EQ(KindOf(177), BodyKind::kPlace);
  EXPECT_EQ(KindOf(0), BodyKind::kOther);
  EXPECT_EQ(KindOf(178), BodyKind::kOther);
}

// The header's initialisers run HeadCard, HeadByte, TailCard, TailByte, FileType, MaxSize; length
// is the size of the file that the header is checked against.
struct SoundCase {
  const char* name;
  HeaderCardRecord header;
  std::int64_t length;
  bool sound;
};

// A last card needs 21 bytes for its header between TailCard and TailByte: 50 with 63 leaves 13
// and fails. In the largest case 0x7FFFFFEA + 21 is exactly 0x7FFFFFFF, so the check must hold at
// the top of the 32-bit range without overflowing.
TEST(CardFormatTest, DescribesCardFile) {
  const std::vector<SoundCase> cases = {
      {"empty file", {21, 21, 21, 21, 0, 0}, 21, true},
      {"empty file with bytes past TailByte", {21, 21, 21, 21, 0, 0}, 40, true},
      {"one message", {21, 21, 21, 63, 0, 0}, 63, true},
      {"two messages", {21, 21, 63, 105, 0, 0}, 105, true},
      {"HeadCard not 21", {22, 21, 21, 21, 0, 0}, 21, false},
      {"TailByte past the end", {21, 21, 21, 63, 0, 0}, 62, false},
      {"TailCard inside the header card", {21, 21, 20, 63, 0, 0}, 63, false},
      {"TailCard past TailByte", {21, 21, 64, 63, 0, 0}, 100, false},
      {"TailCard equals TailByte past 21", {21, 21, 63, 63, 0, 0}, 63, false},
      {"no room for a card header", {21, 21, 50, 63, 0, 0}, 63, false},
      {"largest positions", {21, 21, 0x7FFFFFEA, 0x7FFFFFFF, 0, 0}, 0x7FFFFFFF, true},
      {"negative TailByte", {21, 21, 21, -1, 0, 0}, 21, false},
  };
  for (const SoundCase& c : cases) {
    EXPECT_EQ(DescribesCardFile(c.header, c.length), c.sound) << c.name;
  }
}

// A HeadCard equal to TailByte means no cards; otherwise one below 21 or past TailByte lies
// outside. The last case shows that equality wins over the lower bound, since 0 is below 21 as
// well.
TEST(CardFormatTest, FirstStep) {
  EXPECT_EQ(FirstStep({21, 21, 21, 21, 0, 0}), WalkStart::kNoCards);
  EXPECT_EQ(FirstStep({21, 21, 21, 63, 0, 0}), WalkStart::kWalk);
  EXPECT_EQ(FirstStep({20, 21, 21, 63, 0, 0}), WalkStart::kHeadOutside);
  EXPECT_EQ(FirstStep({0, 0, 0, 63, 0, 0}), WalkStart::kHeadOutside);
  EXPECT_EQ(FirstStep({64, 21, 21, 63, 0, 0}), WalkStart::kHeadOutside);
  // A HeadCard of 0 in a file whose TailByte is 0 too has nothing to walk.
  EXPECT_EQ(FirstStep({0, 0, 0, 0, 0, 0}), WalkStart::kNoCards);
}

struct StepCase {
  FilePos position;
  FilePos next;
  FilePos tail;
  LinkStep step;
};

// A next of 0 ends the chain although it is also less than the position, so it must be told apart
// from a backward link, while -5 counts as backward. A link equal to the tail is a kind of its
// own, and 106 against a tail of 105 is past it.
TEST(CardFormatTest, NextStep) {
  const std::vector<StepCase> cases = {
      {21, 63, 105, LinkStep::kFollow},   {21, 0, 105, LinkStep::kChainEnd},
      {63, 21, 105, LinkStep::kBackward}, {63, 63, 105, LinkStep::kSelf},
      {63, 105, 105, LinkStep::kToTail},  {63, 106, 105, LinkStep::kPastTail},
      {63, -5, 105, LinkStep::kBackward}, {63, 0x7FFFFFFF, 105, LinkStep::kPastTail},
  };
  for (const StepCase& c : cases) {
    EXPECT_EQ(NextStep(c.position, c.next, c.tail), c.step)
        << c.position << " -> " << c.next << " below " << c.tail;
  }
}

}  // namespace
}  // namespace cardfile
