// The format core: the layout of a card file (field widths and positions, all
// in bytes), its records as values, their encoding to and from bytes, and the
// rules every reader and writer shares: when a header card describes a file,
// and where a walk along the chain goes next. Nothing here does I/O.
//
// Two records have similar names: the header card is the 21 bytes at the
// start of every file (HeadCard ... MaxSize); a card header is the 21 bytes at
// the start of every card (startflag ... bodysize).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "cardfile/Export.h"

namespace cardfile {

// The 6-byte date stamp of every card header (cardfile/TimeDate.h takes it
// from the clock and shows it as a calendar date).
// date:    ((year - 1900) * 16 + month) * 32 + day, kept to 16 bits, so the
//          year field wraps to 0 in 2028
// minutes: hour * 60 + minute
// millis:  (second * 100 + hundredths) * 10
struct CARDFILE_EXPORT DateStamp {
  std::uint16_t date = 0;
  std::uint16_t minutes = 0;
  std::uint16_t millis = 0;
  friend bool operator==(const DateStamp&, const DateStamp&) = default;
};

// On disk: date, minutes, millis, each little-endian.
CARDFILE_EXPORT void EncodeDateStamp(std::byte* dst, const DateStamp& stamp);
CARDFILE_EXPORT DateStamp DecodeDateStamp(const std::byte* src);

// Signed 32-bit byte offset from the start of a card file.
using FilePos = std::int32_t;

// A link that leads nowhere; position 0 is the header card, never a card.
inline constexpr FilePos kNoCard = 0;
// The largest position a link or TailByte can name: no card ends past it.
inline constexpr std::int64_t kLargestPos = std::numeric_limits<FilePos>::max();

// Header card at offset 0:
// HeadCard 4, HeadByte 4, TailCard 4, TailByte 4, FileType 1, MaxSize 4
inline constexpr std::size_t kPosSize = 4;
inline constexpr std::size_t kFileTypeSize = 1;
inline constexpr std::size_t kMaxSizeSize = 4;
inline constexpr FilePos kHeaderCardSize = 21;
inline constexpr FilePos kHeaderCardStart = 0;
// Where each field lies; the header card starts the file, so these are file
// positions as well.
inline constexpr FilePos kHeadCardOffset = 0;
inline constexpr FilePos kHeadByteOffset = 4;
inline constexpr FilePos kTailCardOffset = 8;
inline constexpr FilePos kTailByteOffset = 12;
inline constexpr FilePos kFileTypeOffset = 16;
inline constexpr FilePos kMaxSizeOffset = 17;

// Card header at the start of every card:
// startflag 5, nxt_infile 4, prv_infile 4, datestamp 6, bodysize 2
inline constexpr std::size_t kStartFlagSize = 5;
inline constexpr std::size_t kDateStampSize = 6;
inline constexpr std::size_t kBodySizeSize = 2;
inline constexpr std::uint16_t kCardHeaderSize = 21;
// Where each field lies, counted from the card's position.
inline constexpr FilePos kNxtInfileOffset = 5;  // the one field patched after writing
inline constexpr FilePos kPrvInfileOffset = 9;
inline constexpr FilePos kDateStampOffset = 13;
inline constexpr FilePos kBodySizeOffset = 19;

// Message card body: bodytext 21
inline constexpr std::size_t kMessageTextSize = 21;
inline constexpr std::uint16_t kMessageBodySize = 21;

// Room and floor card body:
// name 20, file_name 65, first ptr 4, last ptr 4, list 84
inline constexpr std::size_t kNameSize = 20;
inline constexpr std::size_t kFileNameSize = 65;
inline constexpr std::size_t kListSize = 84;
inline constexpr std::uint16_t kPlaceBodySize = 177;
// Where each field lies, counted from the start of the body.
inline constexpr std::size_t kPlaceFileNameOffset = 20;
inline constexpr std::size_t kFirstPtrOffset = 85;
inline constexpr std::size_t kLastPtrOffset = 89;
inline constexpr std::size_t kListOffset = 93;

// The bytes a card takes in the file, card header included, counted as file
// offsets and lengths are, whatever the types of its parts' sizes:
// CardLength(kMessageBodySize) is 42.
constexpr std::int64_t CardLength(std::uint16_t bodysize) {
  return std::int64_t{kCardHeaderSize} + bodysize;
}

static_assert(kPosSize * 4 + kFileTypeSize + kMaxSizeSize == kHeaderCardSize);
static_assert(kStartFlagSize + 2 * kPosSize + kDateStampSize + kBodySizeSize == kCardHeaderSize);
static_assert(kMessageTextSize == kMessageBodySize);
static_assert(kNameSize + kFileNameSize + 2 * kPosSize + kListSize == kPlaceBodySize);

static_assert(kHeadByteOffset == kHeadCardOffset + kPosSize);
static_assert(kTailCardOffset == kHeadByteOffset + kPosSize);
static_assert(kTailByteOffset == kTailCardOffset + kPosSize);
static_assert(kFileTypeOffset == kTailByteOffset + kPosSize);
static_assert(kMaxSizeOffset == kFileTypeOffset + kFileTypeSize);
static_assert(kNxtInfileOffset == kStartFlagSize);
static_assert(kPrvInfileOffset == kNxtInfileOffset + kPosSize);
static_assert(kDateStampOffset == kPrvInfileOffset + kPosSize);
static_assert(kBodySizeOffset == kDateStampOffset + kDateStampSize);
static_assert(kPlaceFileNameOffset == kNameSize);
static_assert(kFirstPtrOffset == kPlaceFileNameOffset + kFileNameSize);
static_assert(kLastPtrOffset == kFirstPtrOffset + kPosSize);
static_assert(kListOffset == kLastPtrOffset + kPosSize);
static_assert(CardLength(kMessageBodySize) == 42 && CardLength(kPlaceBodySize) == 198);

// The header card as values.
struct CARDFILE_EXPORT HeaderCardRecord {
  FilePos HeadCard = 0;  // the first card
  FilePos HeadByte = 0;
  FilePos TailCard = 0;  // the card appended last
  FilePos TailByte = 0;  // where the next card goes
  std::uint8_t FileType = 0;
  std::int32_t MaxSize = 0;
  friend bool operator==(const HeaderCardRecord&, const HeaderCardRecord&) = default;
};

// A card header as values.
struct CARDFILE_EXPORT CardHeaderRecord {
  std::array<char, kStartFlagSize> startflag{};
  FilePos nxt_infile = kNoCard;
  FilePos prv_infile = kNoCard;
  DateStamp datestamp{};
  std::uint16_t bodysize = 0;
  friend bool operator==(const CardHeaderRecord&, const CardHeaderRecord&) = default;
};

struct CARDFILE_EXPORT MessageBodyRecord {
  std::array<char, kMessageTextSize> bodytext{};
  friend bool operator==(const MessageBodyRecord&, const MessageBodyRecord&) = default;
};

// The body of a room or a floor.
struct CARDFILE_EXPORT PlaceBodyRecord {
  std::array<char, kNameSize> name{};
  std::array<char, kFileNameSize> file_name{};
  FilePos first_ptr = 0;
  FilePos last_ptr = 0;
  std::array<std::byte, kListSize> list{};
  friend bool operator==(const PlaceBodyRecord&, const PlaceBodyRecord&) = default;
};

CARDFILE_EXPORT HeaderCardRecord
DecodeHeaderCard(std::span<const std::byte, kHeaderCardSize> bytes);
CARDFILE_EXPORT void EncodeHeaderCard(const HeaderCardRecord& record,
                                      std::span<std::byte, kHeaderCardSize> bytes);
CARDFILE_EXPORT CardHeaderRecord
DecodeCardHeader(std::span<const std::byte, kCardHeaderSize> bytes);
// The same into a record that exists, for readers that decode card after card.
CARDFILE_EXPORT void DecodeCardHeader(std::span<const std::byte, kCardHeaderSize> bytes,
                                      CardHeaderRecord& record);
CARDFILE_EXPORT void EncodeCardHeader(const CardHeaderRecord& record,
                                      std::span<std::byte, kCardHeaderSize> bytes);
CARDFILE_EXPORT MessageBodyRecord
DecodeMessageBody(std::span<const std::byte, kMessageBodySize> bytes);
CARDFILE_EXPORT void DecodeMessageBody(std::span<const std::byte, kMessageBodySize> bytes,
                                       MessageBodyRecord& record);
CARDFILE_EXPORT void EncodeMessageBody(const MessageBodyRecord& record,
                                       std::span<std::byte, kMessageBodySize> bytes);
CARDFILE_EXPORT PlaceBodyRecord DecodePlaceBody(std::span<const std::byte, kPlaceBodySize> bytes);
CARDFILE_EXPORT void DecodePlaceBody(std::span<const std::byte, kPlaceBodySize> bytes,
                                     PlaceBodyRecord& record);
CARDFILE_EXPORT void EncodePlaceBody(const PlaceBodyRecord& record,
                                     std::span<std::byte, kPlaceBodySize> bytes);

// The kinds of body the format knows, told apart by their size alone.
enum class BodyKind { kMessage, kPlace, kOther };
// Inline, with NextStep: a reader asks both for every card.
inline BodyKind KindOf(std::uint16_t bodysize) {
  if (bodysize == kMessageBodySize) return BodyKind::kMessage;
  if (bodysize == kPlaceBodySize) return BodyKind::kPlace;
  return BodyKind::kOther;
}

// True when the header card describes a sound card file of file_length
// bytes, so that an append cannot damage it: HeadCard is 21, TailCard lies
// between 21 and TailByte with room for a card header below TailByte (or
// equals it at 21 in the empty file), and TailByte lies inside the file.
CARDFILE_EXPORT bool DescribesCardFile(const HeaderCardRecord& header, std::int64_t file_length);

// Where a walk along the chain begins. Only kWalk has a first card.
enum class WalkStart {
  kWalk,
  kNoCards,      // HeadCard equals TailByte
  kHeadOutside,  // HeadCard inside the header card or past TailByte
};
CARDFILE_EXPORT WalkStart FirstStep(const HeaderCardRecord& header);

// Where the link next of the card at position leads, for a walk that began
// with tail_byte as TailByte. Links only lead forward; whatever lies at
// TailByte and beyond is no card yet (an append under way or cut off), so a
// reader stops there whatever the link says.
enum class LinkStep {
  kFollow,    // forward and below TailByte: the next card
  kChainEnd,  // nxt_infile 0
  kBackward,  // to an earlier position: broken
  kSelf,      // to the card itself: broken
  kToTail,    // exactly TailByte: the link of an append cut off or under way
  kPastTail,  // beyond TailByte: damage for a checker, the end for a reader
};
inline LinkStep NextStep(FilePos position, FilePos next, FilePos tail_byte) {
  if (next == kNoCard) return LinkStep::kChainEnd;
  if (next == position) return LinkStep::kSelf;
  if (next < position) return LinkStep::kBackward;
  if (next == tail_byte) return LinkStep::kToTail;
  if (next > tail_byte) return LinkStep::kPastTail;
  return LinkStep::kFollow;
}

}  // namespace cardfile
