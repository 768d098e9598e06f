// The layer over POSIX: the one place of the card classes that calls it.
#include "cardfile/FileAccess.h"

#include "core/FileAccessInternal.h"
#include "frame/SystemCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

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
  Succeed();
  const auto handle = static_cast<FileHandle>(fd);
  MarkPosition(handle, false);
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
  return Retrying([&] { return Calls().open(path, flags | O_CLOEXEC, kNewFileMode); });
}

void OpenPath(FileHandle& handle, std::string_view name, int flags) {
  DosPath path{};
  MakeDosPath(name, path);
  handle = AdoptDescriptor(OpenRetrying(path.data(), flags));
}

// The open flags of an access mode of OpenHandle; false for a mode DOS does
// not know.
bool AccessFlags(std::uint8_t mode, int& flags) {
  switch (mode & 0x07) {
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
    g_io_status = kDosInvalidFunction;
    return;
  }
  OpenPath(handle, name, flags);
}

void OpenCardHandle(FileHandle& handle, std::string_view name, std::uint8_t mode) {
  int flags = O_RDONLY;
  if (!AccessFlags(mode, flags)) {
    handle = kNoHandle;
    g_io_status = kDosInvalidFunction;
    return;
  }
  // Without O_NONBLOCK the open of a FIFO waits for the other end, and a
  // read from it waits for data: neither may happen to a card file.
  OpenPath(handle, name, flags | O_NONBLOCK);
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
  // On a regular file O_NONBLOCK changes nothing that the card classes do, so
  // a failure to clear it is no reason to refuse the file.
  Calls().fcntl(handle, F_SETFL, 0);
  Succeed();
}

void CreateNewHandle(FileHandle& handle, std::string_view name) {
  OpenPath(handle, name, O_RDWR | O_CREAT | O_EXCL);
}

void CreateHandle(FileHandle& handle, std::string_view name) {
  OpenPath(handle, name, O_RDWR | O_CREAT | O_TRUNC);
}

void CloseHandle(FileHandle handle) {
  MarkPosition(handle, false);
  // Never retried: the descriptor is gone even when close reports EINTR.
  if (Calls().close(handle) == 0) {
    Succeed();
  } else {
    Fail(errno);
  }
}

void ReadBytes(FileHandle handle, std::span<std::byte> buffer, std::uint16_t& done) {
  if (PositionLost(handle)) {
    g_io_status = kDosSeekError;
    done = 0;
    return;
  }
  std::size_t total = 0;
  const std::size_t count = std::min<std::size_t>(buffer.size(), 0xFFFF);
  while (total < count) {
    const long n = Calls().read(handle, buffer.data() + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      done = 0;
      return;
    }
    if (n == 0) break;  // end of file
    total += static_cast<std::size_t>(n);
  }
  Succeed();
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
  std::size_t total = 0;
  const std::size_t count = std::min<std::size_t>(buffer.size(), 0xFFFF);
  while (total < count) {
    const long n = Calls().write(handle, buffer.data() + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // No progress is a full disk, even when the system names no error.
      Fail(n == 0 ? ENOSPC : errno);
      done = static_cast<std::uint16_t>(total);
      return;
    }
    total += static_cast<std::size_t>(n);
  }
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
  const long long result = Retrying([&] { return Calls().seek(handle, pos, whence); });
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
  SetLock(handle, start, length, F_WRLCK, F_OFD_SETLK);
}

void UnlockRegion(FileHandle handle, FilePos start, std::uint32_t length) {
  SetLock(handle, start, length, F_UNLCK, F_OFD_SETLK);
}

void WaitLockRegion(FileHandle handle, FilePos start, std::uint32_t length, LockKind kind) {
  SetLock(handle, start, length, kind == LockKind::kShared ? F_RDLCK : F_WRLCK, F_OFD_SETLKW);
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
  new_handle = AdoptDescriptor(fcntl(handle, F_DUPFD_CLOEXEC, 0));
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
  if (dup3(handle, second, O_CLOEXEC) < 0) {
    Fail(errno);
  } else {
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
  tm local{};
  localtime_r(&info.st_mtime, &local);
  const auto packed_time =
      static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  const int year = std::max(local.tm_year + 1900 - 1980, 0);
  const auto packed_date =
      static_cast<std::uint32_t>((year << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  stamp = (packed_date << 16) | packed_time;
  Succeed();
}

void SetFileTime(FileHandle handle, std::uint32_t stamp) {
  const std::uint32_t packed_time = stamp & 0xFFFFu;
  const std::uint32_t packed_date = stamp >> 16;
  tm local{};
  local.tm_sec = static_cast<int>((packed_time & 0x1Fu) * 2);
  local.tm_min = static_cast<int>((packed_time >> 5) & 0x3Fu);
  local.tm_hour = static_cast<int>(packed_time >> 11);
  local.tm_mday = static_cast<int>(packed_date & 0x1Fu);
  local.tm_mon = static_cast<int>(((packed_date >> 5) & 0x0Fu)) - 1;
  local.tm_year = static_cast<int>(packed_date >> 9) + 1980 - 1900;
  local.tm_isdst = -1;
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = mktime(&local);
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
  if (rename(old_path.data(), new_path.data()) != 0) {
    Fail(errno);
  } else {
    Succeed();
  }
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
  return Linked(
      Retrying([&] { return Calls().linkat(AT_FDCWD, temp_path, AT_FDCWD, path.data(), 0); }));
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

bool SetClock(std::int64_t seconds_since_epoch, std::int32_t nanoseconds) {
  return Calls().set_clock(seconds_since_epoch, nanoseconds) == 0;
}

}  // namespace cardfile
