/*
 * Gathers encoded cards in one memory block and writes them at explicit file offsets, along with
 * the link and the header card that make them reachable. PlaceCards must set the block's position
 * before WriteCards, which moves it on after each block. Steps that fail report through Keep, so
 * the caller sees a plain result and reads the details from failure().
 */
#include "core/write/WriterPort.h"

#include <array>

#include "core/descriptors/Barriers.h"
#include "core/descriptors/DescriptorIo.h"
#include "core/format/LittleEndian.h"

namespace cardfile {

bool WriterPort::TryLockRange(FilePos start, std::uint32_t length) {
  return TryExclusiveLock(fd_, start, length) == 0;
}

FilePos WriterPort::PlaceCards(FilePos start) {
  block_start_ = start;
  return start;
}

std::span<std::byte> WriterPort::Hold(std::uint32_t length) {
  last_offset_ = block_.size();
  // Growing the vector may move its bytes, so spans from earlier calls are no longer valid. With
  // 100 bytes held, Hold(40) returns bytes 100 to 139.
  block_.resize(block_.size() + length);
  return std::span(block_).subspan(last_offset_);
}

bool WriterPort::WriteCards(const AppendPlan&) {
  if (block_.empty()) return true;
  if (const int error = WriteAt(fd_, block_start_, block_)) {
    Keep(error, "write");
    return false;
  }
  block_start_ = Advanced(block_start_, static_cast<std::uint32_t>(block_.size()));
  // last_offset_ keeps its old value, so HeldLast needs a new Hold first.
  block_.clear();
  return true;
}

bool WriterPort::TryLockLink(FilePos pos) {
  return TryExclusiveLock(fd_, pos, kCardHeaderSize) == 0;
}

std::size_t WriterPort::WriteLink(FilePos field, FilePos value) {
  std::array<std::byte, kPosSize> bytes{};
  EncodeSigned32(bytes.data(), value);
  std::size_t done = 0;
  if (const int error = WriteAtPartly(fd_, field, bytes, done)) Keep(error, "link");
  return done;
}

void WriterPort::ClearLink(FilePos field) {
  const std::array<std::byte, kPosSize> none{};
  WriteAt(fd_, field, none);
}

void WriterPort::UnlockRange(FilePos start, std::uint32_t length) {
  // Qualified because the member of the same name would hide the namespace's function.
  cardfile::UnlockRange(fd_, start, length);
}

bool WriterPort::RewriteHeader(const AppendPlan& plan) {
  return RewriteHeaderCard(*this, plan.before, plan.after);
}

bool WriterPort::SyncCards() {
  const int error = SyncData(fd_);
  if (error != 0) Keep(error, "sync");
  return error == 0;
}

bool WriterPort::SyncHeader() {
  const int error = SyncData(fd_);
  if (error != 0) Keep(error, "sync header card");
  return error == 0;
}

std::size_t WriterPort::WriteHeaderCard(const HeaderCardRecord& record) {
  std::array<std::byte, kHeaderCardSize> bytes{};
  EncodeHeaderCard(record, bytes);
  std::size_t done = 0;
  if (const int error = WriteAtPartly(fd_, kHeaderCardStart, bytes, done)) {
    Keep(error, "header card");
  }
  return done;
}

void WriterPort::RestoreHeaderCard(const HeaderCardRecord& before, std::size_t done) {
  std::array<std::byte, kHeaderCardSize> bytes{};
  EncodeHeaderCard(before, bytes);
  // Only the first done bytes were overwritten: with done at 10, bytes 0 to 9 are put back.
  WriteAt(fd_, kHeaderCardStart, std::span(bytes).first(done));
}

void WriterPort::Keep(int error, std::string_view step) {
  // Later errors are dropped, so the first cause stays.
  if (!failure_) failure_ = MakeError(ErrorCode::kCannotWrite, *name_, error, step);
}

}  // namespace cardfile
