/*
 * Turns the records of a card file into bytes and back, field by field at fixed offsets, so
 * neither struct padding nor the machine's byte order reaches the disk. Decoding takes whatever
 * the bytes hold and reports no error. Judging the values is left to two checks on a decoded
 * header card: DescribesCardFile, which also needs the file's length, and FirstStep, which needs
 * the record alone.
 */
#include "cardfile/CardFormat.h"

#include <algorithm>
#include <cstring>

#include "core/format/LittleEndian.h"

namespace cardfile {

// The bare pointer carries no length: the caller provides six bytes at dst.
void EncodeDateStamp(std::byte* dst, const DateStamp& stamp) {
  EncodeFixed16(dst, stamp.date);
  EncodeFixed16(dst + 2, stamp.minutes);
  EncodeFixed16(dst + 4, stamp.millis);
}

DateStamp DecodeDateStamp(const std::byte* src) {
  return DateStamp{DecodeFixed16(src), DecodeFixed16(src + 2), DecodeFixed16(src + 4)};
}

namespace {

// The array's type sets the count, so a field and its width on disk cannot drift apart. No
// terminator is added: a text that fills its field ends without a zero byte.
template <std::size_t N>
void CopyOut(std::array<char, N>& field, const std::byte* src) {
  std::memcpy(field.data(), src, N);
}

template <std::size_t N>
void CopyIn(std::byte* dst, const std::array<char, N>& field) {
  std::memcpy(dst, field.data(), N);
}

constexpr std::size_t At(FilePos offset) {
  return static_cast<std::size_t>(offset);
}

}  // namespace

// MaxSize starts at the odd offset 17; decoding byte by byte needs no alignment.
HeaderCardRecord DecodeHeaderCard(std::span<const std::byte, kHeaderCardSize> bytes) {
  const std::byte* p = bytes.data();
  HeaderCardRecord record;
  record.HeadCard = DecodeSigned32(p + At(kHeadCardOffset));
  record.HeadByte = DecodeSigned32(p + At(kHeadByteOffset));
  record.TailCard = DecodeSigned32(p + At(kTailCardOffset));
  record.TailByte = DecodeSigned32(p + At(kTailByteOffset));
  record.FileType = std::to_integer<std::uint8_t>(p[At(kFileTypeOffset)]);
  record.MaxSize = DecodeSigned32(p + At(kMaxSizeOffset));
  return record;
}

void EncodeHeaderCard(const HeaderCardRecord& record, std::span<std::byte, kHeaderCardSize> bytes) {
  std::byte* p = bytes.data();
  EncodeSigned32(p + At(kHeadCardOffset), record.HeadCard);
  EncodeSigned32(p + At(kHeadByteOffset), record.HeadByte);
  EncodeSigned32(p + At(kTailCardOffset), record.TailCard);
  EncodeSigned32(p + At(kTailByteOffset), record.TailByte);
  p[At(kFileTypeOffset)] = static_cast<std::byte>(record.FileType);
  EncodeSigned32(p + At(kMaxSizeOffset), record.MaxSize);
}

CardHeaderRecord DecodeCardHeader(std::span<const std::byte, kCardHeaderSize> bytes) {
  CardHeaderRecord record;
  DecodeCardHeader(bytes, record);
  return record;
}

// Every field is assigned, so nothing of the card decoded before survives in a reused record.
void DecodeCardHeader(std::span<const std::byte, kCardHeaderSize> bytes, CardHeaderRecord& record) {
  const std::byte* p = bytes.data();
  CopyOut(record.startflag, p);
  record.nxt_infile = DecodeSigned32(p + At(kNxtInfileOffset));
  record.prv_infile = DecodeSigned32(p + At(kPrvInfileOffset));
  record.datestamp = DecodeDateStamp(p + At(kDateStampOffset));
  record.bodysize = DecodeFixed16(p + At(kBodySizeOffset));
}

void EncodeCardHeader(const CardHeaderRecord& record, std::span<std::byte, kCardHeaderSize> bytes) {
  std::byte* p = bytes.data();
  CopyIn(p, record.startflag);
  EncodeSigned32(p + At(kNxtInfileOffset), record.nxt_infile);
  EncodeSigned32(p + At(kPrvInfileOffset), record.prv_infile);
  EncodeDateStamp(p + At(kDateStampOffset), record.datestamp);
  EncodeFixed16(p + At(kBodySizeOffset), record.bodysize);
}

MessageBodyRecord DecodeMessageBody(std::span<const std::byte, kMessageBodySize> bytes) {
  MessageBodyRecord record;
  DecodeMessageBody(bytes, record);
  return record;
}

void DecodeMessageBody(std::span<const std::byte, kMessageBodySize> bytes,
                       MessageBodyRecord& record) {
  CopyOut(record.bodytext, bytes.data());
}

void EncodeMessageBody(const MessageBodyRecord& record,
                       std::span<std::byte, kMessageBodySize> bytes) {
  CopyIn(bytes.data(), record.bodytext);
}

PlaceBodyRecord DecodePlaceBody(std::span<const std::byte, kPlaceBodySize> bytes) {
  PlaceBodyRecord record;
  DecodePlaceBody(bytes, record);
  return record;
}

// The list is the last field: 93 + 84 = 177, the whole body.
void DecodePlaceBody(std::span<const std::byte, kPlaceBodySize> bytes, PlaceBodyRecord& record) {
  const std::byte* p = bytes.data();
  CopyOut(record.name, p);
  CopyOut(record.file_name, p + kPlaceFileNameOffset);
  record.first_ptr = DecodeSigned32(p + kFirstPtrOffset);
  record.last_ptr = DecodeSigned32(p + kLastPtrOffset);
  std::copy_n(p + kListOffset, kListSize, record.list.begin());
}

void EncodePlaceBody(const PlaceBodyRecord& record, std::span<std::byte, kPlaceBodySize> bytes) {
  std::byte* p = bytes.data();
  CopyIn(p, record.name);
  CopyIn(p + kPlaceFileNameOffset, record.file_name);
  EncodeSigned32(p + kFirstPtrOffset, record.first_ptr);
  EncodeSigned32(p + kLastPtrOffset, record.last_ptr);
  std::copy_n(record.list.begin(), kListSize, p + kListOffset);
}

// The fields are widened to 64 bits first, so that adding a card header's size to a TailCard near
// the largest position cannot overflow. With one message card, TailCard is 21 and TailByte 63: 21
// + 21 = 42 fits. A TailByte of 41 would be refused.
bool DescribesCardFile(const HeaderCardRecord& header, std::int64_t file_length) {
  const std::int64_t head = header.HeadCard;
  const std::int64_t card = header.TailCard;
  const std::int64_t tail = header.TailByte;
  if (head != kHeaderCardSize) return false;
  // The file may be longer than TailByte, as an append cut off leaves it, but never shorter.
  if (card < kHeaderCardSize || card > tail || tail > file_length) return false;
  // TailCard equal to TailByte leaves no room for a card, so only 21 and 21 pass.
  if (card == tail) return card == kHeaderCardSize;  // the empty file
  return card + kCardHeaderSize <= tail;
}

WalkStart FirstStep(const HeaderCardRecord& header) {
  // Tested before the range, so a header card of zeros counts as having no cards, though
  // DescribesCardFile refuses it.
  if (header.HeadCard == header.TailByte) return WalkStart::kNoCards;
  if (header.HeadCard < kHeaderCardSize || header.HeadCard > header.TailByte) {
    return WalkStart::kHeadOutside;
  }
  return WalkStart::kWalk;
}

}  // namespace cardfile
