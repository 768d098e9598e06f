// The repair's view of the file: a block at a time, as the check reads it.
// Changes to bytes the block holds are made in the block and written back
// with it, in one transfer, before the block moves on; so a repair of
// millions of fields costs a write a megabyte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace cardfile {

class BlockWindow final {
 public:
  // REQUIRES: fd open for reading (and for writing, where anything is Put),
  // and length the file's length, as far as the repair looks.
  BlockWindow(int fd, std::int64_t length);
  BlockWindow(const BlockWindow&) = delete;
  BlockWindow& operator=(const BlockWindow&) = delete;

  std::int64_t length() const { return length_; }

  // Up to size bytes at offset, fewer only at the end of the file; valid
  // until the next call. Answers 0 or the errno value.
  int View(std::int64_t offset, std::size_t size, std::span<const std::byte>& bytes) {
    const auto wanted = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length_ - offset, 0, static_cast<std::int64_t>(size)));
    if (offset < start_ || offset + static_cast<std::int64_t>(wanted) > start_ + Held()) {
      if (const int error = Hold(offset, wanted); error != 0) {
        bytes = {};
        return error;
      }
    }
    const auto from = static_cast<std::size_t>(offset - start_);
    bytes = std::span<const std::byte>(block_).subspan(from, std::min(wanted, held_ - from));
    return 0;
  }

  // All the block holds from offset on, at least minimum bytes unless the
  // file ends first.
  int Rest(std::int64_t offset, std::size_t minimum, std::span<const std::byte>& bytes) {
    if (const int error = View(offset, minimum, bytes); error != 0) return error;
    const auto from = static_cast<std::size_t>(offset - start_);
    bytes = std::span<const std::byte>(block_).first(held_).subspan(from);
    return 0;
  }

  // Where the block holds the size bytes at offset, marked as changed; null
  // when it does not hold them all. Each change goes straight into the
  // block.
  std::byte* InBlock(std::int64_t offset, std::size_t size) {
    if (offset < start_ || offset + static_cast<std::int64_t>(size) > start_ + Held()) {
      return nullptr;
    }
    const auto from = static_cast<std::size_t>(offset - start_);
    dirty_from_ = std::min(dirty_from_, from);
    dirty_to_ = std::max(dirty_to_, from + size);
    return block_.data() + from;
  }

  // Sets the bytes at offset: in the block when it holds them, straight in
  // the file when not.
  int Put(std::int64_t offset, std::span<const std::byte> bytes);

  // Writes what was changed in the block.
  int Flush();

 private:
  std::int64_t Held() const { return static_cast<std::int64_t>(held_); }
  // Writes the changes, then reads the block from offset on, at least size
  // bytes unless the file ends first.
  int Hold(std::int64_t offset, std::size_t size);

  int fd_;
  std::int64_t length_;
  std::size_t block_size_;
  std::vector<std::byte> block_;
  std::int64_t start_ = 0;
  std::size_t held_ = 0;
  std::size_t dirty_from_ = std::numeric_limits<std::size_t>::max();
  std::size_t dirty_to_ = 0;
};

}  // namespace cardfile
