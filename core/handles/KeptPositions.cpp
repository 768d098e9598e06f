/*
 * Keeps file offsets as plain numbers in a table searched by handle, and serves small reads from a
 * block held with each entry. KeepPosition must come first: without an entry, the read-ahead calls
 * do nothing. FromReadAhead leaves the position as it is, so advancing it is up to the caller.
 */
#include "core/handles/KeptPositions.h"

#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/descriptors/Retrying.h"
#include "core/handles/FileAccessInternal.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

std::bitset<std::numeric_limits<FileHandle>::max() + 1> g_position_lost;

// Pointers from PositionedHandle point into this vector: adding or erasing an entry can invalidate
// them.
std::vector<Positioned> g_positioned;

constexpr std::size_t kAheadBlock = 64 * 1024;

}  // namespace

bool PositionLost(FileHandle handle) {
  return handle >= 0 && g_position_lost.test(static_cast<std::size_t>(handle));
}

void MarkPosition(FileHandle handle, bool lost) {
  if (handle >= 0) g_position_lost.set(static_cast<std::size_t>(handle), lost);
}

void KeepPosition(FileHandle handle) {
  g_positioned.emplace_back().handle = handle;
}

Positioned* PositionedHandle(FileHandle handle) {
  for (Positioned& at : g_positioned) {
    if (at.handle == handle) return &at;
  }
  return nullptr;
}

void Unposition(FileHandle handle) {
  std::erase_if(g_positioned, [handle](const Positioned& at) { return at.handle == handle; });
}

void HandOverPosition(FileHandle handle) {
  const Positioned* at = PositionedHandle(handle);
  if (at == nullptr) return;
  Calls().seek(handle, at->position, SEEK_SET);
  Unposition(handle);
}

long FromReadAhead(FileHandle handle, Positioned& at, std::byte* data, std::size_t count) {
  const std::int64_t end = at.position + static_cast<std::int64_t>(count);
  // A request across the limit is not served even in part: with limit 1000, 20 bytes at 990 end at
  // 1010 and give 0.
  if (at.ahead_limit == 0 || end > at.ahead_limit) return 0;
  const std::int64_t held_end = at.ahead_start + static_cast<std::int64_t>(at.ahead_bytes);
  if (at.position < at.ahead_start || end > held_end) {
    // Emptied before the read, so that a failed pread leaves no stale block to serve from.
    at.ahead_bytes = 0;
    at.ahead.resize(kAheadBlock);
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(kAheadBlock), at.ahead_limit - at.position));
    const long n =
        Retrying([&] { return Calls().pread(handle, at.ahead.data(), wanted, at.position); });
    if (n < 0) return -1;
    at.ahead_start = at.position;
    at.ahead_bytes = static_cast<std::size_t>(n);
  }
  const std::int64_t offset = at.position - at.ahead_start;
  // A fresh block may be shorter than the request: if 100 bytes are wanted and pread gave 40, 40
  // are copied.
  const std::size_t copied = std::min(count, at.ahead_bytes - static_cast<std::size_t>(offset));
  std::memcpy(data, at.ahead.data() + offset, copied);
  return static_cast<long>(copied);
}

void ReadAheadBelow(FileHandle handle, FilePos limit) {
  if (Positioned* at = PositionedHandle(handle)) {
    // A negative limit becomes 0, which turns reading ahead off.
    at->ahead_limit = std::max<FilePos>(limit, 0);
    at->ahead_bytes = 0;
  }
}

void StopReadingAhead(FileHandle handle) {
  if (Positioned* at = PositionedHandle(handle)) {
    at->ahead_limit = 0;
    at->ahead_bytes = 0;
    at->ahead = {};
  }
}

}  // namespace cardfile
