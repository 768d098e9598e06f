// The handles of the file access layer: opening, creating and closing
// files, moving data through a handle, seeking and duplicating handles.
#include "cardfile/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/descriptors/PathParts.h"
#include "core/descriptors/Retrying.h"
#include "core/descriptors/SharedFiles.h"
#include "core/descriptors/StandardDescriptors.h"
#include "core/handles/FileAccessInternal.h"
#include "core/handles/IoStatus.h"
#include "core/handles/KeptPositions.h"
#include "core/handles/LockTable.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

constexpr unsigned kNewFileMode = 0666;  // less the umask
constexpr int kMaxTempAttempts = 100;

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
    SetIoStatus(kDosInvalidAccess);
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
      SetIoStatus(kDosInvalidAccess);
      return false;
  }
}

}  // namespace

FileHandle AdoptDescriptor(int fd) {
  if (fd < 0) {
    Fail(errno);
    return kNoHandle;
  }
  if (fd > std::numeric_limits<FileHandle>::max()) {
    Calls().close(fd);
    SetIoStatus(kDosTooManyOpenFiles);
    return kNoHandle;
  }
  ForgetLocks(static_cast<FileHandle>(fd));
  Succeed();
  const auto handle = static_cast<FileHandle>(fd);
  MarkPosition(handle, false);
  Unposition(handle);
  return handle;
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
  if (handle == kNoHandle && IoStatus() == kDosFileNotFound) {
    // Another machine may have made the name since this client looked.
    DosPath path{};
    MakeDosPath(name, path);
    if (RefreshDirectoryOf(path.data())) OpenPath(handle, name, flags | O_NONBLOCK | O_NOCTTY);
  }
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
      SetIoStatus(kDosFileNotFound);  // no card file of that name
    }
    return;
  }
  // O_NONBLOCK stays: on a regular file it changes no read, write or lock,
  // and clearing it would cost every open a call.
  KeepPosition(handle);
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
    SetIoStatus(kDosSeekError);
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
    const long n = Retrying([&] {
      return at != nullptr ? Calls().pread(handle, buffer.data() + total, count - total,
                                           at->position + static_cast<long long>(total))
                           : Calls().read(handle, buffer.data() + total, count - total);
    });
    if (n < 0) {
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
    SetIoStatus(kDosSeekError);
    return;
  }
  Positioned* at = PositionedHandle(handle);
  if (at != nullptr) at->ahead_bytes = 0;  // what was read ahead may be overwritten
  std::size_t total = 0;
  const std::size_t count = std::min<std::size_t>(buffer.size(), 0xFFFF);
  while (total < count) {
    const long n = Retrying([&] {
      return at != nullptr ? Calls().pwrite(handle, buffer.data() + total, count - total,
                                            at->position + static_cast<long long>(total))
                           : Calls().write(handle, buffer.data() + total, count - total);
    });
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
      SetIoStatus(kDosInvalidFunction);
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

void CreateTempHandle(FileHandle& handle, std::span<char> path) {
  handle = kNoHandle;
  const std::size_t dir_length = strnlen(path.data(), path.size());
  if (dir_length + kHiddenNameLength + 1 > path.size()) {
    SetIoStatus(kDosPathNotFound);
    return;
  }
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    const std::string name = HiddenName();
    std::memcpy(path.data() + dir_length, name.c_str(), name.size() + 1);
    const int fd = OpenRetrying(path.data(), O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) continue;
    handle = AdoptDescriptor(fd);
    if (handle == kNoHandle) path[dir_length] = '\0';
    return;
  }
  path[dir_length] = '\0';
  SetIoStatus(kDosFileExists);
}

void DupHandle(FileHandle handle, FileHandle& new_handle) {
  HandOverPosition(handle);
  // Never one of descriptors 0 to 2, as no handle of the layer is.
  new_handle = AdoptDescriptor(Calls().fcntl(handle, F_DUPFD_CLOEXEC, 3));
  // The copy shares the position, known or not.
  if (new_handle != kNoHandle) MarkPosition(new_handle, PositionLost(handle));
}

void ForceDupHandle(FileHandle handle, FileHandle second) {
  if (handle == second) {
    if (Calls().fcntl(handle, F_GETFD, 0) < 0) {
      Fail(errno);
    } else {
      Succeed();
    }
    return;
  }
  HandOverPosition(handle);
  if (Calls().dup3(handle, second, O_CLOEXEC) < 0) {
    Fail(errno);
  } else {
    ForgetLocks(second);  // its file was closed
    Unposition(second);
    MarkPosition(second, PositionLost(handle));
    Succeed();
  }
}

}  // namespace cardfile
