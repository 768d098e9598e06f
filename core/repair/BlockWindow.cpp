/*
 * Keeps one block of the file in memory: Hold fills it, Put changes it or, for bytes it does not
 * hold, writes to the file, and Flush writes back one range, from the lowest to the highest
 * changed byte. No destructor flushes, so the last changes need a call of Flush.
 */
#include "core/repair/BlockWindow.h"

#include <cstring>

#include "core/descriptors/BlockSize.h"
#include "core/descriptors/DescriptorIo.h"

namespace cardfile {
namespace {

// A small file needs no block of a megabyte.
constexpr std::int64_t kLeastBlock = 4096;

}  // namespace

BlockWindow::BlockWindow(int fd, std::int64_t length)
    : fd_(fd),
      length_(length),
      block_size_(static_cast<std::size_t>(
          std::clamp<std::int64_t>(length, kLeastBlock, static_cast<std::int64_t>(kBlockBytes)))) {}

int BlockWindow::Put(std::int64_t offset, std::span<const std::byte> bytes) {
  std::byte* at = InBlock(offset, bytes.size());
  if (at == nullptr) return WriteAt(fd_, offset, bytes);
  std::memcpy(at, bytes.data(), bytes.size());
  return 0;
}

int BlockWindow::Flush() {
  // With nothing changed the range runs from the largest size_t to 0.
  if (dirty_from_ >= dirty_to_) return 0;
  const int error =
      WriteAt(fd_, start_ + static_cast<std::int64_t>(dirty_from_),
              std::span<const std::byte>(block_).subspan(dirty_from_, dirty_to_ - dirty_from_));
  dirty_from_ = std::numeric_limits<std::size_t>::max();
  dirty_to_ = 0;
  return error;
}

int BlockWindow::Hold(std::int64_t offset, std::size_t size) {
  if (const int error = Flush(); error != 0) return error;
  block_.resize(std::max(block_size_, size));
  start_ = offset;
  held_ = 0;
  // Each read asks for the rest of the block, but size bytes are enough to stop.
  while (held_ < size) {
    std::size_t got = 0;
    const int error = ReadOnce(fd_, offset + Held(), std::span(block_).subspan(held_), got);
    if (error != 0) {
      // With nothing held, the next View of any bytes reads again.
      held_ = 0;
      return error;
    }
    if (got == 0) break;  // the file is shorter than it was
    held_ += got;
  }
  return 0;
}

}  // namespace cardfile
