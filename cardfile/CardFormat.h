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

// Card header at the start of every card:
// startflag 5, nxt_infile 4, prv_infile 4, datestamp 6, bodysize 2
inline constexpr std::size_t kStartFlagSize = 5;
inline constexpr std::size_t kDateStampSize = 6;
inline constexpr std::size_t kBodySizeSize = 2;
inline constexpr std::uint16_t kCardHeaderSize = 21;
inline constexpr FilePos kNxtInfileOffset = 5;  // the one field patched after writing

// Message card body: bodytext 21
inline constexpr std::size_t kMessageTextSize = 21;
inline constexpr std::uint16_t kMessageBodySize = 21;

// Room and floor card body:
// name 20, file_name 65, first ptr 4, last ptr 4, list 84
inline constexpr std::size_t kNameSize = 20;
inline constexpr std::size_t kFileNameSize = 65;
inline constexpr std::size_t kListSize = 84;
inline constexpr std::uint16_t kRoomBodySize = 177;

static_assert(kPosSize * 4 + kFileTypeSize + kMaxSizeSize == kHeaderCardSize);
static_assert(kStartFlagSize + 2 * kPosSize + kDateStampSize + kBodySizeSize == kCardHeaderSize);
static_assert(kNameSize + kFileNameSize + 2 * kPosSize + kListSize == kRoomBodySize);

}  // namespace cardfile
