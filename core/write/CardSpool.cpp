// The spool of CardWriter::Append(CardSpool&): each card as a record of its
// own in a file without a name, a block at a time, read back in order.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "cardfile/CardWriter.h"
#include "core/descriptors/DescriptorIo.h"

namespace cardfile {
namespace {

// Used for the blocks Add gathers and for ForEach's reads; it must hold at least one longest
// record, or ForEach could never gather a whole one.
constexpr std::size_t kBlockSize = 64 * 1024;

// A spooled card: its kind (0 a message, 1 a room or floor), whether it
// brings a stamp, its startflag, the stamp, then its body as a card file
// holds it. The spool is this process's alone and lives no longer.
constexpr std::size_t kKindAt = 0;
constexpr std::size_t kStampGivenAt = 1;
constexpr std::size_t kFlagAt = 2;
constexpr std::size_t kStampAt = kFlagAt + kStartFlagSize;
constexpr std::size_t kBodyAt = kStampAt + 6;
constexpr std::size_t kLongestRecord = kBodyAt + kPlaceBodySize;

// Records carry no length of their own, so ForEach finds the start of the next one from the kind
// byte through this.
std::size_t RecordSize(std::byte kind) {
  return kBodyAt + (kind == std::byte{0} ? kMessageBodySize : kPlaceBodySize);
}

std::size_t EncodeRecord(const NewCard& card, std::byte* out) {
  const auto* message = std::get_if<MessageBodyRecord>(&card.body);
  out[kKindAt] = message != nullptr ? std::byte{0} : std::byte{1};
  out[kStampGivenAt] = card.datestamp ? std::byte{1} : std::byte{0};
  std::memcpy(out + kFlagAt, card.startflag.data(), kStartFlagSize);
  // Without a stamp a default one fills the space, so the body keeps its offset; the byte at
  // kStampGivenAt tells the two cases apart.
  EncodeDateStamp(out + kStampAt, card.datestamp.value_or(DateStamp{}));
  if (message != nullptr) {
    EncodeMessageBody(*message,
                      std::span<std::byte, kMessageBodySize>(out + kBodyAt, kMessageBodySize));
  } else {
    EncodePlaceBody(std::get<PlaceBodyRecord>(card.body),
                    std::span<std::byte, kPlaceBodySize>(out + kBodyAt, kPlaceBodySize));
  }
  return RecordSize(out[kKindAt]);
}

NewCard DecodeRecord(const std::byte* in) {
  NewCard card;
  std::memcpy(card.startflag.data(), in + kFlagAt, kStartFlagSize);
  // A card spooled without a stamp comes back without one, so CardBatch::Add gives it the batch's
  // stamp.
  if (in[kStampGivenAt] != std::byte{0}) card.datestamp = DecodeDateStamp(in + kStampAt);
  if (in[kKindAt] == std::byte{0}) {
    card.body = DecodeMessageBody(
        std::span<const std::byte, kMessageBodySize>(in + kBodyAt, kMessageBodySize));
  } else {
    card.body =
        DecodePlaceBody(std::span<const std::byte, kPlaceBodySize>(in + kBodyAt, kPlaceBodySize));
  }
  return card;
}

}  // namespace

Result<CardSpool> CardSpool::Open(std::string_view name) {
  int fd = -1;
  if (const int error = OpenSpool(fd)) {
    return MakeError(ErrorCode::kCannotCreate, name, error, "spool");
  }
  return CardSpool(fd, std::string(name));
}

CardSpool::CardSpool(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  block_.reserve(kBlockSize);
}

// The source is left with -1, so its destructor does not close the descriptor that moved.
CardSpool::CardSpool(CardSpool&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      block_(std::move(other.block_)),
      written_(other.written_),
      cards_(other.cards_),
      length_(other.length_),
      failed_(std::move(other.failed_)) {}

CardSpool::~CardSpool() {
  if (fd_ >= 0) CloseDescriptor(fd_);
}

// written_ is also the offset of the next block, so it moves only after a write succeeds. A
// failure is kept in failed_, and Add and ForEach return it from then on.
Result<void> CardSpool::Flush() {
  if (block_.empty()) return {};
  if (const int error = WriteAt(fd_, written_, block_)) {
    failed_ = MakeError(ErrorCode::kCannotWrite, name_, error, "spool");
    return *failed_;
  }
  written_ += static_cast<std::int64_t>(block_.size());
  block_.clear();
  return {};
}

Result<void> CardSpool::Add(const NewCard& card) {
  if (failed_) return *failed_;
  if (fd_ < 0) return MakeError(ErrorCode::kClosed, name_, EBADF, "spool");
  // Makes room for the longest record whatever this card's kind, and before the card is counted:
  // if the flush fails, cards_ and length_ leave it out.
  if (block_.size() + kLongestRecord > kBlockSize) {
    if (Result<void> flushed = Flush(); !flushed) return flushed;
  }
  std::array<std::byte, kLongestRecord> record{};
  const std::size_t size = EncodeRecord(card, record.data());
  block_.insert(block_.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size));
  ++cards_;
  length_ += card.length();
  return {};
}

// Cards still in block_ go to the file first, as the loop reads only from there. It starts at
// offset 0 on each call and ends after cards_ records or at the first error.
Result<void> CardSpool::ForEach(const std::function<Result<void>(const NewCard&)>& add) {
  if (failed_) return *failed_;
  if (fd_ < 0) return MakeError(ErrorCode::kClosed, name_, EBADF, "spool");
  if (Result<void> flushed = Flush(); !flushed) return flushed;
  std::vector<std::byte> block(kBlockSize);
  std::size_t held = 0;  // bytes at the front of block not yet taken
  std::int64_t offset = 0;
  std::uint64_t left = cards_;
  while (left > 0) {
    std::size_t done = 0;
    // New bytes go behind those held over. If a full first read of 65536 bytes ends 100 bytes into
    // a record, those 100 move to the front and the next read asks for 65436 bytes at offset
    // 65536.
    if (const int error = ReadAt(fd_, offset, std::span(block).subspan(held), done)) {
      return MakeError(ErrorCode::kCannotRead, name_, error, "spool");
    }
    offset += static_cast<std::int64_t>(done);
    held += done;
    std::size_t at = 0;
    // The kind byte may be read only once the record's fixed part is held, so the second test must
    // come before the third.
    while (left > 0 && at + kBodyAt <= held && at + RecordSize(block[at + kKindAt]) <= held) {
      if (Result<void> added = add(DecodeRecord(block.data() + at)); !added) return added;
      at += RecordSize(block[at + kKindAt]);
      --left;
    }
    if (left > 0 && done == 0) {
      // The spool is shorter than what went in.
      return MakeError(ErrorCode::kCannotRead, name_, EIO, "spool");
    }
    std::memmove(block.data(), block.data() + at, held - at);
    held -= at;
  }
  return {};
}

}  // namespace cardfile
