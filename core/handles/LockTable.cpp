#include "core/handles/LockTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/descriptors/Retrying.h"
#include "core/handles/IoStatus.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

struct HeldLock {
  FileHandle handle;
  FilePos start;
  std::uint32_t length;
};
std::vector<HeldLock> g_held_locks;

bool Overlap(const HeldLock& held, FilePos start, std::uint32_t length) {
  const std::int64_t begin = start;
  const std::int64_t end = begin + length;
  const std::int64_t held_begin = held.start;
  const std::int64_t held_end = held_begin + held.length;
  return begin < held_end && held_begin < end;
}

// Length 0 would reach to the end of the file and beyond; a DOS offset is
// never negative.
bool ValidRange(FileHandle handle, FilePos start, std::uint32_t length) {
  if (start >= 0 && length > 0) return true;
  Refuse(handle, kDosInvalidParameter);
  return false;
}

bool SetLock(FileHandle handle, FilePos start, std::uint32_t length, short type, int command) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = start;
  region.l_len = static_cast<off_t>(length);
  region.l_pid = 0;  // required for open-file-description locks
  // Only a wait is taken up again after a signal; a lock that does not wait
  // has nothing to take up.
  const auto set = [&] { return Calls().lock(handle, command, &region); };
  if ((command == F_OFD_SETLKW ? Retrying(set) : set()) == 0) {
    Succeed();
    return true;
  }
  if (errno == EAGAIN || errno == EACCES) {
    SetIoStatus(kDosLockViolation);
  } else {
    Fail(errno);
  }
  return false;
}

// A range that overlaps one the handle holds is refused as one held
// elsewhere: the system would merge the two, and unlocking either would then
// take part of the other with it.
void TakeLock(FileHandle handle, FilePos start, std::uint32_t length, short type, int command) {
  if (!ValidRange(handle, start, length)) return;
  const bool overlaps = std::any_of(
      g_held_locks.begin(), g_held_locks.end(),
      [&](const HeldLock& held) { return held.handle == handle && Overlap(held, start, length); });
  if (overlaps) {
    Refuse(handle, kDosLockViolation);
    return;
  }
  if (SetLock(handle, start, length, type, command)) {
    g_held_locks.push_back({handle, start, length});
  }
}

}  // namespace

void ForgetLocks(FileHandle handle) {
  std::erase_if(g_held_locks, [handle](const HeldLock& held) { return held.handle == handle; });
}

void LockRegion(FileHandle handle, FilePos start, std::uint32_t length) {
  TakeLock(handle, start, length, F_WRLCK, F_OFD_SETLK);
}

void UnlockRegion(FileHandle handle, FilePos start, std::uint32_t length) {
  if (!ValidRange(handle, start, length)) return;
  const auto held = std::find_if(g_held_locks.begin(), g_held_locks.end(), [&](const HeldLock& h) {
    return h.handle == handle && h.start == start && h.length == length;
  });
  if (held == g_held_locks.end()) {
    Refuse(handle, kDosLockViolation);
    return;
  }
  if (SetLock(handle, start, length, F_UNLCK, F_OFD_SETLK)) g_held_locks.erase(held);
}

void WaitLockRegion(FileHandle handle, FilePos start, std::uint32_t length, LockKind kind) {
  TakeLock(handle, start, length, kind == LockKind::kShared ? F_RDLCK : F_WRLCK, F_OFD_SETLKW);
}

}  // namespace cardfile
