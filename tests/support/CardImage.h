// Card files as bytes, for stating exactly what lies on disk: images built
// card by card and damaged at will, and the fields of an image read back.
// Coded from the format's description alone, with its own constants and
// byte helpers, so that the tests check the library instead of repeating it.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cardfile::testsupport {

// ---- the layout ----

inline constexpr std::int32_t kHeaderCardLength = 21;
inline constexpr std::int32_t kCardHeaderLength = 21;
inline constexpr std::uint16_t kMessageBodyLength = 21;
inline constexpr std::uint16_t kRoomBodyLength = 177;
inline constexpr std::int32_t kMessageCardLength = kCardHeaderLength + kMessageBodyLength;
inline constexpr std::int32_t kRoomCardLength = kCardHeaderLength + kRoomBodyLength;

// Offsets within the header card.
inline constexpr std::size_t kHeadCardAt = 0;
inline constexpr std::size_t kHeadByteAt = 4;
inline constexpr std::size_t kTailCardAt = 8;
inline constexpr std::size_t kTailByteAt = 12;
inline constexpr std::size_t kFileTypeAt = 16;
inline constexpr std::size_t kMaxSizeAt = 17;

// Offsets within a card.
inline constexpr std::size_t kNextAt = 5;
inline constexpr std::size_t kPrevAt = 9;
inline constexpr std::size_t kDateAt = 13;
inline constexpr std::size_t kMinutesAt = 15;
inline constexpr std::size_t kMillisAt = 17;
inline constexpr std::size_t kBodySizeAt = 19;
inline constexpr std::size_t kMessageTextAt = 21;
inline constexpr std::size_t kRoomNameAt = 21;
inline constexpr std::size_t kRoomFileNameAt = 41;
inline constexpr std::size_t kFirstPtrAt = 106;
inline constexpr std::size_t kLastPtrAt = 110;
inline constexpr std::size_t kListAt = 114;

// Widths of the fields.
inline constexpr std::size_t kStartFlagWidth = 5;
inline constexpr std::size_t kTextWidth = 21;  // a message's text
inline constexpr std::size_t kNameWidth = 20;
inline constexpr std::size_t kFileNameWidth = 65;
inline constexpr std::size_t kListWidth = 84;

inline constexpr std::string_view kMessageFlag{"MSG \0", 5};
inline constexpr std::string_view kNoFlag{"\0\0\0\0\0", 5};
// The bytes of a card file that holds no card.
inline constexpr std::string_view kEmptyCardFile{
    "\x15\0\0\0\x15\0\0\0\x15\0\0\0\x15\0\0\0\0\0\0\0\0", 21};

// ---- date stamps ----

struct Stamp {
  std::uint16_t date = 0;
  std::uint16_t minutes = 0;
  std::uint16_t millis = 0;
};

// 7 March 1995, 14:05:09.37: the stamp of cards built without another.
inline constexpr Stamp kSampleStamp{48743, 845, 9370};
// Its date as a card's ShowSelf begins its line.
inline constexpr std::string_view kSampleDateShown = " 95- 3- 7 ";

// ((year - 1900) * 16 + month) * 32 + day, kept to 16 bits.
std::uint16_t DateWord(int year, int month, int day);
// Today's, by the local clock, as the program stamps its cards.
std::uint16_t TodayDateWord();
// A date word as a card's ShowSelf begins its line: " yy-mm-dd ", the
// numbers blank-padded to two places.
std::string ShownDate(std::uint16_t date);
// The shown date of the card at position card of an image.
std::string ShownDateOfCard(std::string_view image, std::int32_t card);

std::string StampBytes(const Stamp& stamp);
// Any stamp with the three words, the library's among them.
template <class S>
requires requires(const S& s) {
  { s.date } -> std::convertible_to<std::uint16_t>;
  { s.minutes } -> std::convertible_to<std::uint16_t>;
  { s.millis } -> std::convertible_to<std::uint16_t>;
}
std::string StampBytes(const S& stamp) {
  return StampBytes(Stamp{stamp.date, stamp.minutes, stamp.millis});
}

// ---- pieces of an image ----

// text, then NULs up to width. text may hold NULs of its own, as a field does
// when a shorter text was typed over a longer one. Throws
// std::invalid_argument when text is wider than the field.
std::string Padded(std::string_view text, std::size_t width);

struct HeaderCardFields {
  std::int32_t head_card = kHeaderCardLength;
  std::int32_t head_byte = kHeaderCardLength;
  std::int32_t tail_card = kHeaderCardLength;
  std::int32_t tail_byte = kHeaderCardLength;
  std::uint8_t file_type = 0;
  std::int32_t max_size = 0;
};

std::string HeaderCardBytes(const HeaderCardFields& fields);
// HeadCard and HeadByte 21, FileType 0 and MaxSize 0.
std::string HeaderCardBytes(std::int32_t tail_card, std::int32_t tail_byte);
std::string CardHeaderBytes(std::string_view startflag, std::int32_t next, std::int32_t prev,
                            std::string_view stamp, std::uint16_t bodysize);
std::string MessageBody(std::string_view text);
// First and last pointer 0, the list zeros.
std::string RoomBody(std::string_view name, std::string_view file_name);
// Whole cards stamped kSampleStamp.
std::string MessageCardBytes(std::int32_t next, std::int32_t prev, std::string_view text,
                             std::uint16_t bodysize = kMessageBodyLength);
std::string RoomCardBytes(std::int32_t next, std::int32_t prev, std::string_view name,
                          std::string_view file_name);

// ---- whole images ----

// A card file as appends make it: the header card, then each card at
// TailByte, linked to the card before it, with the header card moved on.
// Afterwards any byte can be changed, so that damaged files are made the
// same way as sound ones.
class CardImage final {
 public:
  // stamp: of every card added without a date of its own.
  explicit CardImage(Stamp stamp = kSampleStamp);
  // Cards dated date with the time of day 0, as MatchesImage compares them.
  explicit CardImage(std::uint16_t date) : CardImage(Stamp{date, 0, 0}) {}
  // A sound file holding one message card per text.
  static CardImage Messages(std::initializer_list<std::string_view> texts);

  CardImage& AddMessage(std::string_view text);
  CardImage& AddRoom(std::string_view name, std::string_view file_name);
  CardImage& AddCard(std::string_view startflag, std::string_view body);
  CardImage& AddCard(std::string_view startflag, std::string_view body, std::uint16_t date);

  // Points the next link of card index (in the order added) elsewhere.
  CardImage& LinkNext(std::size_t index, std::int32_t next);
  CardImage& Put32(std::size_t offset, std::int32_t value);
  CardImage& Put16(std::size_t offset, std::uint16_t value);
  CardImage& Resize(std::size_t size);
  CardImage& Append(std::string_view raw);
  // Puts raw in at offset and moves what follows on, links and the header
  // card left as they were, and PositionOf too.
  CardImage& Insert(std::size_t offset, std::string_view raw);

  std::size_t CardCount() const { return positions_.size(); }
  std::int32_t PositionOf(std::size_t index) const { return positions_.at(index); }
  // As the header card says.
  std::int32_t TailCard() const;
  std::int32_t TailByte() const;

  const std::string& Bytes() const { return bytes_; }
  std::span<const std::byte> Span() const { return std::as_bytes(std::span(bytes_)); }
  std::size_t size() const { return bytes_.size(); }

 private:
  Stamp stamp_;
  std::string bytes_;
  std::vector<std::int32_t> positions_;
};

// Every byte as the image has it, except each card's time of day, which a
// test cannot know and which only has to be a valid time.
::testing::AssertionResult MatchesImage(std::string_view actual, const CardImage& expected);
::testing::AssertionResult FileMatchesImage(const std::filesystem::path& path,
                                            const CardImage& expected);

// ---- reading an image back ----

// Throws std::out_of_range when image is shorter than a header card.
HeaderCardFields ReadHeaderCard(std::string_view image);

struct CardFields {
  std::int32_t position = 0;
  std::string startflag;
  std::int32_t next = 0;
  std::int32_t prev = 0;
  std::uint16_t date = 0;
  std::uint16_t minutes = 0;
  std::uint16_t millis = 0;
  std::uint16_t bodysize = 0;
  std::string body;  // bodysize bytes, fewer where the image ends

  // The text of a fixed field of the body, up to its first NUL.
  std::string Field(std::size_t offset, std::size_t width) const;
  std::string MessageText() const { return Field(0, kTextWidth); }
  std::string RoomName() const { return Field(0, kNameWidth); }
  std::string RoomFile() const { return Field(kNameWidth, kFileNameWidth); }
};

// Throws std::out_of_range when no card header fits at position.
CardFields ReadCardAt(std::string_view image, std::size_t position);

// How the bytes behind TailByte may look.
enum class Tail {
  kAtEnd,   // TailByte is the file's length and the last card links nowhere
  kCutOff,  // an append was cut off: bytes may follow TailByte, and the last
            // card may already link to where the cut-off card began
};

struct CardChain {
  std::string problem;  // empty when the file is sound
  std::int32_t head_card = 0;
  std::int32_t tail_card = 0;
  std::int32_t tail_byte = 0;
  std::vector<CardFields> cards;  // in chain order

  bool sound() const { return problem.empty(); }
  std::vector<std::string> MessageTexts() const;
  std::vector<std::string> RoomNames() const;
};

// Reads the header card and walks the chain both ways: from HeadCard along
// nxt_infile and from TailCard along prv_infile. Sound means: each card
// begins where the one before it ends, the two walks meet the same cards,
// the last card is TailCard and ends at TailByte.
CardChain ReadChain(std::string_view image, Tail tail = Tail::kAtEnd);

}  // namespace cardfile::testsupport
