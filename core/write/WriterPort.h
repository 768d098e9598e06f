// The writer's port of the append protocol (core/write/CardAppend.h): the
// cards held in one block of memory and written at offsets through the
// descriptor, whose open-file-description locks are the protocol's, and the
// first failure kept as an Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/CardFormat.h"
#include "cardfile/Result.h"
#include "core/descriptors/BlockSize.h"
#include "core/write/CardAppend.h"

namespace cardfile {

// Cards are written a block at a time (kBlockBytes), and the port holds no
// more. The card added last stays held, so that EndCards can end the chain
// at it.
class WriterPort final {
 public:
  // REQUIRES: name outlives the port; fd is open for reading and writing.
  WriterPort(int fd, const std::string& name) : fd_(fd), name_(&name) {}

  bool TryLockRange(FilePos start, std::uint32_t length);
  // Where the block's first byte goes.
  FilePos PlaceCards(FilePos start);
  bool HasRoomFor(std::uint32_t length) const { return block_.size() + length <= kBlockBytes; }
  std::span<std::byte> Hold(std::uint32_t length);
  std::span<std::byte> HeldLast() { return std::span(block_).subspan(last_offset_); }
  // The block, at its place; the next one follows it.
  bool WriteCards(const AppendPlan& plan);
  bool TryLockLink(FilePos pos);
  std::size_t WriteLink(FilePos field, FilePos value);
  void ClearLink(FilePos field);
  void UnlockRange(FilePos start, std::uint32_t length);
  bool RewriteHeader(const AppendPlan& plan);
  // The barriers around the header card's rewrite (fdatasync).
  bool SyncCards();
  bool SyncHeader();

  // RewriteHeaderCard's transfers.
  std::size_t WriteHeaderCard(const HeaderCardRecord& record);
  void RestoreHeaderCard(const HeaderCardRecord& before, std::size_t done);

  // The first failure, with the step it failed in: "write" (the cards),
  // "link", "sync" (the barrier before the header card), "header card",
  // "sync header card" (the barrier after it).
  const std::optional<Error>& failure() const { return failure_; }

 private:
  void Keep(int error, std::string_view step);

  int fd_;
  const std::string* name_;
  std::vector<std::byte> block_;
  FilePos block_start_ = 0;      // the file position of block_[0]
  std::size_t last_offset_ = 0;  // of the card held last
  std::optional<Error> failure_;
};

static_assert(HoldsCards<WriterPort> && HeaderCardTransfer<WriterPort> && SyncsCards<WriterPort>);
static_assert(!UnlocksEachLock<WriterPort> && !ReportsEachField<WriterPort> &&
              !HoldsHeaderCard<WriterPort>);

}  // namespace cardfile
