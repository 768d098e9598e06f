// The layout of a card file: field widths and positions, all in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardfile {

// Signed 32-bit byte offset from the start of a card file.
using FilePos = std::int32_t;

// A link that leads nowhere; position 0 is the header card, never a card.
inline constexpr FilePos kNoCard = 0;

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
inline constexpr std::uint16_t kRoomBodySize = 177;
// Where each field lies, counted from the start of the body.
inline constexpr std::size_t kPlaceFileNameOffset = 20;
inline constexpr std::size_t kFirstPtrOffset = 85;
inline constexpr std::size_t kLastPtrOffset = 89;
inline constexpr std::size_t kListOffset = 93;

static_assert(kPosSize * 4 + kFileTypeSize + kMaxSizeSize == kHeaderCardSize);
static_assert(kStartFlagSize + 2 * kPosSize + kDateStampSize + kBodySizeSize == kCardHeaderSize);
static_assert(kNameSize + kFileNameSize + 2 * kPosSize + kListSize == kRoomBodySize);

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

}  // namespace cardfile
