// The layer over POSIX: the one place of the card classes that calls it.
#include "cardfile/FileAccess.h"

#include "core/FileAccessInternal.h"
#include "core/LocalTime.h"
#include "core/StandardDescriptors.h"
#include "frame/SystemCalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace cardfile {
namespace {

constexpr unsigned kNewFileMode = 0666;  // less the umask
constexpr int kMaxTempAttempts = 100;

std::uint16_t g_io_status = 0;

void Succeed() {
  g_io_status = 0;
}
void Fail(int error) {
  g_io_status = DosErrorFromErrno(error);
}

// Handles on which a seek failed. Their position is not where the caller
// asked for, and the caller goes on with the -1 it got back, so a transfer
// through them could land anywhere: every one is refused until the handle is
// closed.
std::bitset<std::numeric_limits<FileHandle>::max() + 1> g_position_lost;

bool PositionLost(FileHandle handle) {
  return handle >= 0 && g_position_lost.test(static_cast<std::size_t>(handle));
}

void MarkPosition(FileHandle handle, bool lost) {
  if (handle >= 0) g_position_lost.set(static_cast<std::size_t>(handle), lost);
}

// Card files are regular files, so their transfers can name the offset they
// are meant for (pread, pwrite): a seek from the start or from the current
// position is then only a number kept here, and costs no call. The
// descriptor's own offset is left where it is; nobody reads it while the
// layer keeps the position. Optionally, reads below a limit are served from
// one block read ahead.
struct Positioned {
  FileHandle handle = kNoHandle;
  std::int64_t position = 0;
  FilePos ahead_limit = 0;  // 0: no reading ahead
  std::int64_t ahead_start = 0;
  std::size_t ahead_bytes = 0;
  std::vector<std::byte> ahead;
};
std::vector<Positioned> g_positioned;

constexpr std::size_t kAheadBlock = 64 * 1024;

Positioned* PositionedHandle(FileHandle handle) {
  for (Positioned& at : g_positioned) {
    if (at.handle == handle) return &at;
  }
  return nullptr;
}

void Unposition(FileHandle handle) {
  std::erase_if(g_positioned, [handle](const Positioned& at) { return at.handle == handle; });
}

// Before another handle comes to share the descriptor's offset: the offset
// goes where the layer kept it, and from then on the system keeps it.
void HandOverPosition(FileHandle handle) {
  const Positioned* at = PositionedHandle(handle);
  if (at == nullptr) return;
  Calls().seek(handle, at->position, SEEK_SET);
  Unposition(handle);
}

// Copies what the block read ahead holds of count bytes at the position,
// reading the block anew (one call) when the bytes lie below the limit but
// outside it. Answers the bytes copied, or -1 with errno when that read
// failed: it stands for the read of the caller.
long FromReadAhead(FileHandle handle, Positioned& at, std::byte* data, std::size_t count) {
  const std::int64_t end = at.position + static_cast<std::int64_t>(count);
  if (at.ahead_limit == 0 || end > at.ahead_limit) return 0;
  const std::int64_t held_end = at.ahead_start + static_cast<std::int64_t>(at.ahead_bytes);
  if (at.position < at.ahead_start || end > held_end) {
    at.ahead_bytes = 0;
    at.ahead.resize(kAheadBlock);
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(kAheadBlock), at.ahead_limit - at.position));
    long n = 0;
    do {
      n = Calls().pread(handle, at.ahead.data(), wanted, at.position);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    at.ahead_start = at.position;
    at.ahead_bytes = static_cast<std::size_t>(n);
  }
  const std::int64_t offset = at.position - at.ahead_start;
  const std::size_t copied = std::min(count, at.ahead_bytes - static_cast<std::size_t>(offset));
  std::memcpy(data, at.ahead.data() + offset, copied);
  return static_cast<long>(copied);
}

// The byte ranges that each handle has locked, so that an unlock can be held
// to a lock taken before with the same start and length: the system would
// unlock any range and split a held lock.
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

// After a close, and before a number is handed out again: a descriptor
// closed past the layer must not leave its locks to the next one.
void ForgetLocks(FileHandle handle) {
  std::erase_if(g_held_locks, [handle](const HeldLock& held) { return held.handle == handle; });
}

// A file descriptor as a 16-bit handle; a descriptor that does not fit is
// closed again and refused as DOS refuses a full handle table.
FileHandle AdoptDescriptor(int fd) {
  if (fd < 0) {
    Fail(errno);
    return kNoHandle;
  }
  if (fd > std::numeric_limits<FileHandle>::max()) {
    Calls().close(fd);
    g_io_status = kDosTooManyOpenFiles;
    return kNoHandle;
  }
  ForgetLocks(static_cast<FileHandle>(fd));
  Succeed();
  const auto handle = static_cast<FileHandle>(fd);
  MarkPosition(handle, false);
  Unposition(handle);
  return handle;
}

// Calls that wait for nothing may still be interrupted by a signal; they are
// repeated then, as the transfers are.
template <typename Call>
auto Retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

int OpenRetrying(const char* path, int flags) {
  return AboveStandardDescriptors(
      Retrying([&] { return Calls().open(path, flags | O_CLOEXEC, kNewFileMode); }));
}

void OpenPath(FileHandle& handle, std::string_view name, int flags) {
  DosPath path{};
  MakeDosPath(name, path);
  handle = AdoptDescriptor(OpenRetrying(path.data(), flags));
}

// The open flags of a DOS mode byte, as OpenHandle takes it; false, with
// IoStatus 12, for a mode DOS refuses.
bool AccessFlags(std::uint8_t mode, int& flags) {
  if (((mode & kOpenSharingMask) >> kOpenSharingShift) > kOpenLastSharing) {
    g_io_status = kDosInvalidAccess;
    return false;
  }
  switch (mode & kOpenAccessMask) {
    case kOpenRead:
      flags = O_RDONLY;
      return true;
    case kOpenWrite:
      flags = O_WRONLY;
      return true;
    case kOpenReadWrite:
      flags = O_RDWR;
      return true;
    default:
      g_io_status = kDosInvalidAccess;
      return false;
  }
}

LinkResult Linked(int result) {
  if (result == 0) {
    Succeed();
    return LinkResult::kLinked;
  }
  const int error = errno;
  Fail(error);
  switch (error) {
    case EEXIST:
      return LinkResult::kNameTaken;
    // What file systems without hard links answer (FAT, exFAT, many SMB and
    // FUSE mounts).
    case EPERM:
    case EOPNOTSUPP:
    case ENOSYS:
      return LinkResult::kLinksRefused;
    default:
      return LinkResult::kFailed;
  }
}

// A refusal of the layer's own: a handle that is not open says so first, as
// DOS checks the handle before the rest.
void Refuse(FileHandle handle, std::uint16_t code) {
  const bool open = fcntl(handle, F_GETFD) >= 0 || errno != EBADF;
  g_io_status = open ? code : kDosInvalidHandle;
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
  for (;;) {
    if (Calls().lock(handle, command, &region) == 0) {
      Succeed();
      return true;
    }
    if (errno == EINTR && command == F_OFD_SETLKW) continue;
    if (errno == EAGAIN || errno == EACCES) {
      g_io_status = kDosLockViolation;
    } else {
      Fail(errno);
    }
    return false;
  }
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

// DOS refuses a rename onto an existing name as access denied, not as the
// file exists that a create reports.
void FailRename(int error) {
  g_io_status = error == EEXIST ? kDosAccessDenied : DosErrorFromErrno(error);
}

// DOS's packed file time: seconds halved in bits 0-4, minute in 5-10, hour
// in 11-15 of the low word; day in bits 0-4, month in 5-8 and the year from
// 1980 in 9-15 of the high word.
constexpr int kFileYearBase = 1980;
constexpr int kFileLastYear = kFileYearBase + 127;

constexpr std::uint32_t PackFileTime(const LocalTime& t) {
  const auto time = static_cast<std::uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  const auto date =
      static_cast<std::uint32_t>(((t.year - kFileYearBase) << 9) | (t.month << 5) | t.day);
  return (date << 16) | time;
}

constexpr std::uint32_t kFirstFileTime = PackFileTime({kFileYearBase, 1, 1, 0, 0, 0});
constexpr std::uint32_t kLastFileTime = PackFileTime({kFileLastYear, 12, 31, 23, 59, 58});

// A time outside the packed years comes back as the nearest one they hold.
std::uint32_t FileTimeOf(std::int64_t seconds) {
  const std::optional<LocalTime> local = LocalTimeOfSeconds(seconds);
  if (!local) return seconds < 0 ? kFirstFileTime : kLastFileTime;
  if (local->year < kFileYearBase) return kFirstFileTime;
  if (local->year > kFileLastYear) return kLastFileTime;
  return PackFileTime(*local);
}

// The fields as they are, out of range or not.
LocalTime UnpackFileTime(std::uint32_t stamp) {
  const std::uint32_t time = stamp & 0xFFFFu;
  const std::uint32_t date = stamp >> 16;
  return LocalTime{static_cast<int>(date >> 9) + kFileYearBase,
                   static_cast<int>((date >> 5) & 0x0Fu),
                   static_cast<int>(date & 0x1Fu),
                   static_cast<int>(time >> 11),
                   static_cast<int>((time >> 5) & 0x3Fu),
                   static_cast<int>((time & 0x1Fu) * 2)};
}

bool IsSeparator(char c) {
  return c == '\\' || c == ':' || c == '/' || c == '.';
}

}  // namespace

std::uint16_t IoStatus() {
  return g_io_status;
}

std::uint16_t DosErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case EEXIST:
      return kDosFileExists;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDosDiskFull;
    case EINVAL:
    case EOVERFLOW:
      return kDosInvalidParameter;
    case ENOSYS:
    case EOPNOTSUPP:
      return kDosInvalidFunction;
    case EXDEV:
      return kDosNotSameDevice;
    default:
      return kDosGeneralFailure;
  }
}

void MakeDosPath(std::string_view name, DosPath& path) {
  std::size_t stored = 0;
  std::size_t run = 0;
  for (const char c : name) {
    if (c == '\0' || stored == kDosPathLength) break;
    run = IsSeparator(c) ? 0 : run + 1;
    if (run <= kDosNamePartLength) path[stored++] = c;
  }
  path[stored] = '\0';
}

void OpenHandle(FileHandle& handle, std::string_view name, std::uint8_t mode) {
  int flags = O_RDONLY;
  if (!AccessFlags(mode, flags)) {
    handle = kNoHandle;
    return;
  }
  OpenPath(handle, name, flags);
}

void OpenCardHandle(FileHandle& handle, std::string_view name, std::uint8_t mode) {
  int flags = O_RDONLY;
  if (!AccessFlags(mode, flags)) {
    handle = kNoHandle;
    return;
  }
  // Without O_NONBLOCK the open of a FIFO waits for the other end, and a
  // read from it waits for data: neither may happen to a card file.
  OpenPath(handle, name, flags | O_NONBLOCK | O_NOCTTY);
  if (handle == kNoHandle) return;
  struct stat info {};
  const int stat_result = Retrying([&] { return Calls().fstat(handle, &info); });
  const int error = errno;
  if (stat_result != 0 || !S_ISREG(info.st_mode)) {
    Calls().close(handle);
    handle = kNoHandle;
    if (stat_result != 0) {
      Fail(error);
    } else {
      g_io_status = kDosFileNotFound;  // no card file of that name
    }
    return;
  }
  // O_NONBLOCK stays: on a regular file it changes no read, write or lock,
  // and clearing it would cost every open a call.
  g_positioned.emplace_back().handle = handle;
  Succeed();
}

void CreateNewHandle(FileHandle& handle, std::string_view name) {
  OpenPath(handle, name, O_RDWR | O_CREAT | O_EXCL);
}

void CreateHandle(FileHandle& handle, std::string_view name) {
  OpenPath(handle, name, O_RDWR | O_CREAT | O_TRUNC);
}

void CloseHandle(FileHandle handle) {
  // The close releases the handle's locks, whatever it reports.
  ForgetLocks(handle);
  MarkPosition(handle, false);
  Unposition(handle);
  // Never retried: the descriptor is gone even when close reports EINTR.
  if (Calls().close(handle) == 0) {
    Succeed();
  } else {
    Fail(errno);
  }
}

void ReadBytes(FileHandle handle, std::span<std::byte> buffer, std::uint16_t& done) {
  ReadBytesPartly(handle, buffer, done);
  if (IoStatus() != 0) done = 0;
}

void ReadBytesPartly(FileHandle handle, std::span<std::byte> buffer, std::uint16_t& done) {
  done = 0;
  if (PositionLost(handle)) {
    g_io_status = kDosSeekError;
    return;
  }
  Positioned* at = PositionedHandle(handle);
  const std::size_t count = std::min<std::size_t>(buffer.size(), 0xFFFF);
  std::size_t total = 0;
  if (at != nullptr) {
    const long ahead = FromReadAhead(handle, *at, buffer.data(), count);
    if (ahead < 0) {
      Fail(errno);
      return;
    }
    total = static_cast<std::size_t>(ahead);
  }
  bool failed = false;
  while (total < count) {
    const long n = at != nullptr ? Calls().pread(handle, buffer.data() + total, count - total,
                                                 at->position + static_cast<long long>(total))
                                 : Calls().read(handle, buffer.data() + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      failed = true;
      break;
    }
    if (n == 0) break;  // end of file
    total += static_cast<std::size_t>(n);
  }
  if (at != nullptr) at->position += static_cast<std::int64_t>(total);
  if (!failed) Succeed();
  done = static_cast<std::uint16_t>(total);
}

void WriteBytes(FileHandle handle, std::span<const std::byte> buffer, std::uint16_t& done) {
  WriteBytesPartly(handle, buffer, done);
  if (IoStatus() != 0) done = 0;
}

void WriteBytesPartly(FileHandle handle, std::span<const std::byte> buffer, std::uint16_t& done) {
  done = 0;
  if (PositionLost(handle)) {
    g_io_status = kDosSeekError;
    return;
  }
  Positioned* at = PositionedHandle(handle);
  if (at != nullptr) at->ahead_bytes = 0;  // what was read ahead may be overwritten
  std::size_t total = 0;
  const std::size_t count = std::min<std::size_t>(buffer.size(), 0xFFFF);
  while (total < count) {
    const long n = at != nullptr ? Calls().pwrite(handle, buffer.data() + total, count - total,
                                                  at->position + static_cast<long long>(total))
                                 : Calls().write(handle, buffer.data() + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // No progress is a full disk, even when the system names no error.
      Fail(n == 0 ? ENOSPC : errno);
      if (at != nullptr) at->position += static_cast<std::int64_t>(total);
      done = static_cast<std::uint16_t>(total);
      return;
    }
    total += static_cast<std::size_t>(n);
  }
  if (at != nullptr) at->position += static_cast<std::int64_t>(total);
  Succeed();
  done = static_cast<std::uint16_t>(total);
}

void SeekHandle(FileHandle handle, std::uint8_t origin, FilePos& pos) {
  int whence = SEEK_SET;
  switch (origin) {
    case kFromStart:
      whence = SEEK_SET;
      break;
    case kFromCurrent:
      whence = SEEK_CUR;
      break;
    case kFromEnd:
      whence = SEEK_END;
      break;
    default:
      g_io_status = kDosInvalidFunction;
      pos = -1;
      return;
  }
  Positioned* at = PositionedHandle(handle);
  long long result = 0;
  if (at != nullptr && whence != SEEK_END) {
    // As the system would answer for a regular file.
    result = (whence == SEEK_SET ? 0 : at->position) + pos;
    if (result < 0) errno = EINVAL;
  } else {
    // The length is the system's to tell.
    result = Retrying([&] { return Calls().seek(handle, pos, whence); });
  }
  if (result >= 0 && at != nullptr) at->position = result;
  if (result < 0) {
    // A handle that is not open has no position to lose.
    if (errno != EBADF) MarkPosition(handle, true);
    Fail(errno);
    pos = -1;
    return;
  }
  if (result > std::numeric_limits<FilePos>::max()) {
    // The position is where it was asked for, only too far to tell.
    Fail(EOVERFLOW);
    pos = -1;
    return;
  }
  Succeed();
  pos = static_cast<FilePos>(result);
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

void CreateTempHandle(FileHandle& handle, std::span<char> path) {
  handle = kNoHandle;
  const std::size_t dir_length = strnlen(path.data(), path.size());
  // A hidden name whose parts survive MakeDosPath: ".XXXXXXXX.tmp".
  constexpr std::size_t kNameLength = 13;
  if (dir_length + kNameLength + 1 > path.size()) {
    g_io_status = kDosPathNotFound;
    return;
  }
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    const auto seed = static_cast<unsigned>(getpid()) * 2654435761u ^
                      static_cast<unsigned>(now.tv_nsec) ^ (++counter * 40503u);
    std::snprintf(path.data() + dir_length, path.size() - dir_length, ".%08X.tmp", seed);
    const int fd = OpenRetrying(path.data(), O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) continue;
    handle = AdoptDescriptor(fd);
    if (handle == kNoHandle) path[dir_length] = '\0';
    return;
  }
  path[dir_length] = '\0';
  g_io_status = kDosFileExists;
}

void DupHandle(FileHandle handle, FileHandle& new_handle) {
  HandOverPosition(handle);
  new_handle = AdoptDescriptor(fcntl(handle, F_DUPFD_CLOEXEC, 3));
  // The copy shares the position, known or not.
  if (new_handle != kNoHandle) MarkPosition(new_handle, PositionLost(handle));
}

void ForceDupHandle(FileHandle handle, FileHandle second) {
  if (handle == second) {
    if (fcntl(handle, F_GETFD) < 0) {
      Fail(errno);
    } else {
      Succeed();
    }
    return;
  }
  HandOverPosition(handle);
  if (dup3(handle, second, O_CLOEXEC) < 0) {
    Fail(errno);
  } else {
    ForgetLocks(second);  // its file was closed
    Unposition(second);
    MarkPosition(second, PositionLost(handle));
    Succeed();
  }
}

void GetFileTime(FileHandle handle, std::uint32_t& stamp) {
  struct stat info {};
  if (fstat(handle, &info) != 0) {
    Fail(errno);
    return;
  }
  stamp = FileTimeOf(static_cast<std::int64_t>(info.st_mtime));
  Succeed();
}

void SetFileTime(FileHandle handle, std::uint32_t stamp) {
  const std::optional<std::int64_t> seconds = SecondsOfLocalTime(UnpackFileTime(stamp));
  if (!seconds) {
    Refuse(handle, kDosInvalidParameter);
    return;
  }
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(*seconds);
  if (futimens(handle, times) != 0) {
    Fail(errno);
  } else {
    Succeed();
  }
}

void RenameFile(std::string_view old_name, std::string_view new_name) {
  DosPath old_path{};
  DosPath new_path{};
  MakeDosPath(old_name, old_path);
  MakeDosPath(new_name, new_path);
  if (Calls().rename(old_path.data(), new_path.data(), RENAME_NOREPLACE) == 0) {
    Succeed();
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    FailRename(errno);
    return;
  }
  // A file system or kernel without the flag: a link is refused an existing
  // name as well, and the old name goes only once the new one is there.
  if (Calls().link(old_path.data(), new_path.data()) != 0) {
    FailRename(errno);
    return;
  }
  if (Calls().unlink(old_path.data()) != 0) {
    const int error = errno;
    Calls().unlink(new_path.data());
    FailRename(error);
    return;
  }
  Succeed();
}

void DeleteFile(std::string_view name) {
  DosPath path{};
  MakeDosPath(name, path);
  DeletePath(path.data());
}

void DeletePath(const char* path) {
  if (Retrying([&] { return Calls().unlink(path); }) != 0) {
    Fail(errno);
  } else {
    Succeed();
  }
}

LinkResult LinkFile(const char* temp_path, std::string_view new_name) {
  DosPath path{};
  MakeDosPath(new_name, path);
  return Linked(Retrying([&] { return Calls().link(temp_path, path.data()); }));
}

void CreateUnnamedHandle(FileHandle& handle, const char* dir) {
  handle = AdoptDescriptor(OpenRetrying(dir[0] == '\0' ? "." : dir, O_TMPFILE | O_RDWR));
}

LinkResult LinkHandle(FileHandle handle, std::string_view new_name) {
  DosPath path{};
  MakeDosPath(new_name, path);
  // The way to name an unnamed file that needs no privilege: its entry in
  // /proc, followed.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
  return Linked(Retrying(
      [&] { return Calls().linkat(AT_FDCWD, self, AT_FDCWD, path.data(), AT_SYMLINK_FOLLOW); }));
}

namespace {

// The zone is read once, at start-up: localtime would look at the zone's
// file again for every stamp, localtime_r does not.
[[maybe_unused]] const bool g_zone_read = [] {
  tzset();
  return true;
}();

}  // namespace

bool BreakDownLocalTime(std::int64_t seconds, std::tm& fields) {
  const auto value = static_cast<time_t>(seconds);
  return localtime_r(&value, &fields) != nullptr;
}

bool GetClock(std::int64_t& seconds_since_epoch, std::int32_t& nanoseconds) {
  long long seconds = 0;
  long nanos = 0;
  if (Calls().get_clock(&seconds, &nanos) != 0) return false;
  seconds_since_epoch = seconds;
  nanoseconds = static_cast<std::int32_t>(nanos);
  return true;
}

bool SetClock(std::int64_t seconds_since_epoch, std::int32_t nanoseconds) {
  return Calls().set_clock(seconds_since_epoch, nanoseconds) == 0;
}

int OpenForReading(const char* path, bool wait, int& fd) {
  fd = AboveStandardDescriptors(
      Calls().open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | (wait ? 0 : O_NONBLOCK), 0));
  return fd < 0 ? errno : 0;
}

int DescribeFile(int fd, FileKind& kind, std::int64_t& size) {
  struct stat info {};
  if (Calls().fstat(fd, &info) != 0) return errno;
  kind = S_ISREG(info.st_mode)   ? FileKind::kRegular
         : S_ISDIR(info.st_mode) ? FileKind::kDirectory
                                 : FileKind::kOther;
  size = info.st_size;
  return 0;
}

int ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer, std::size_t& done) {
  done = 0;
  while (done < buffer.size()) {
    const long n = Calls().pread(fd, buffer.data() + done, buffer.size() - done,
                                 offset + static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int ReadOnce(int fd, std::int64_t offset, std::span<std::byte> buffer, std::size_t& done) {
  done = 0;
  for (;;) {
    const long n = Calls().pread(fd, buffer.data(), buffer.size(), offset);
    if (n >= 0) {
      done = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int ReadToEnd(int fd, std::size_t limit, std::vector<std::byte>& bytes) {
  bytes.clear();
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t done = bytes.size();
    bytes.resize(done + kChunk);
    const long n = Calls().read(fd, bytes.data() + done, kChunk);
    if (n < 0) {
      bytes.resize(done);
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.resize(done + static_cast<std::size_t>(n));
    if (n == 0) return 0;  // end of file
    if (bytes.size() > limit) return EFBIG;
  }
}

namespace {

int SetDescriptorLock(int fd, std::int64_t start, std::int64_t length, short type, int command) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(start);
  region.l_len = static_cast<off_t>(length);
  region.l_pid = 0;  // required for open-file-description locks
  while (Calls().lock(fd, command, &region) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

int WaitSharedLock(int fd, std::int64_t start, std::int64_t length) {
  return SetDescriptorLock(fd, start, length, F_RDLCK, F_OFD_SETLKW);
}

int UnlockRange(int fd, std::int64_t start, std::int64_t length) {
  return SetDescriptorLock(fd, start, length, F_UNLCK, F_OFD_SETLK);
}

int OpenForRepair(const char* path, int& fd) {
  fd = AboveStandardDescriptors(Retrying(
      [&] { return Calls().open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0); }));
  return fd < 0 ? errno : 0;
}

int PermissionsOf(int fd, unsigned& permissions) {
  struct stat info {};
  if (Calls().fstat(fd, &info) != 0) return errno;
  permissions = static_cast<unsigned>(info.st_mode) & 07777u;
  return 0;
}

int WaitExclusiveLock(int fd, std::int64_t start, std::int64_t length) {
  return SetDescriptorLock(fd, start, length, F_WRLCK, F_OFD_SETLKW);
}

int WriteAt(int fd, std::int64_t offset, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = Calls().pwrite(fd, bytes.data() + done, bytes.size() - done,
                                  offset + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int CreateExclusively(const char* path, unsigned permissions, int& fd) {
  fd = AboveStandardDescriptors(Retrying([&] {
    return Calls().open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, permissions);
  }));
  return fd < 0 ? errno : 0;
}

int RemovePath(const char* path) {
  return Retrying([&] { return Calls().unlink(path); }) == 0 ? 0 : errno;
}

void ReadAheadBelow(FileHandle handle, FilePos limit) {
  if (Positioned* at = PositionedHandle(handle)) {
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

void CloseDescriptor(int fd) {
  // Never retried: the descriptor is gone even when close reports EINTR.
  Calls().close(fd);
}

}  // namespace cardfile
