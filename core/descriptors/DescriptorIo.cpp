/*
 * Turns system calls on descriptors into functions that answer 0 or an errno value and hand
 * results back through reference parameters. ReadAt and the writers repeat short transfers until
 * the span is done, while ReadOnce makes a single transfer. Calls that take an offset leave the
 * descriptor's position alone; LengthOf, WriteHere and the reading side of SpoolToEnd move it. The
 * range locks share one helper, which differs only in lock type and in whether it waits.
 */
#include "core/descriptors/DescriptorIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/descriptors/BlockSize.h"
#include "core/descriptors/PathParts.h"
#include "core/descriptors/Retrying.h"
#include "core/descriptors/SharedFiles.h"
#include "core/descriptors/StandardDescriptors.h"
#include "frame/SystemCalls.h"

namespace cardfile {

namespace {

// An open that finds no name is tried once more where another machine may
// have made it since this client looked.
template <typename Open>
int OpenAgainIfMissing(const char* path, int& fd, Open open) {
  fd = open();
  if (fd >= 0) return 0;
  const int error = errno;
  // The look at the directory may leave errno as it likes.
  if (error != ENOENT || !RefreshDirectoryOf(path)) return error;
  fd = open();
  return fd < 0 ? errno : 0;
}

}  // namespace

int OpenForReading(const char* path, bool wait, int& fd) {
  return OpenAgainIfMissing(path, fd, [&] {
    return AboveStandardDescriptors(Retrying([&] {
      // Without wait, O_NONBLOCK lets the open of a FIFO that has no writer return at once instead
      // of hanging.
      return Calls().open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | (wait ? 0 : O_NONBLOCK), 0);
    }));
  });
}

int DescribeFile(int fd, FileKind& kind, std::int64_t& size) {
  struct stat info {};
  if (Retrying([&] { return Calls().fstat(fd, &info); }) != 0) return errno;
  kind = S_ISREG(info.st_mode)   ? FileKind::kRegular
         : S_ISDIR(info.st_mode) ? FileKind::kDirectory
                                 : FileKind::kOther;
  size = info.st_size;
  return 0;
}

// Leaves the position at the end of the file, and fails with ESPIPE on a pipe.
int LengthOf(int fd, std::int64_t& length) {
  const long long end = Retrying([&] { return Calls().seek(fd, 0, SEEK_END); });
  if (end < 0) return errno;
  length = end;
  return 0;
}

int LengthUnderLock(int fd, bool exclusive, std::int64_t& length) {
  bool from_server = false;
  return LengthUnderLock(
      fd, exclusive,
      [fd](std::int64_t& size) {
        FileKind kind = FileKind::kOther;
        return DescribeFile(fd, kind, size);
      },
      length, from_server);
}

// End of file is no error: asking 100 bytes of a 60-byte file from offset 0 reads 60, then 0, and
// answers 0 with done at 60. The caller must compare done with the size it asked for.
int ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer, std::size_t& done) {
  done = 0;
  while (done < buffer.size()) {
    const long n = Retrying([&] {
      return Calls().pread(fd, buffer.data() + done, buffer.size() - done,
                           offset + static_cast<std::int64_t>(done));
    });
    if (n < 0) return errno;
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// A short count does not mean the end of the file; for a buffer that is not empty, only done == 0
// does.
int ReadOnce(int fd, std::int64_t offset, std::span<std::byte> buffer, std::size_t& done) {
  done = 0;
  const long n = Retrying([&] { return Calls().pread(fd, buffer.data(), buffer.size(), offset); });
  if (n < 0) return errno;
  done = static_cast<std::size_t>(n);
  return 0;
}

int OpenSpool(int& spool) {
  const char* dir = std::getenv("TMPDIR");
  const std::string where = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  // O_TMPFILE makes a file without a name, which vanishes with its last descriptor. Where this
  // open fails, the loop below makes a named file instead.
  spool = AboveStandardDescriptors(
      Retrying([&] { return Calls().open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
  if (spool >= 0) return 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = where + "/" + HiddenName();
    spool = AboveStandardDescriptors(Retrying([&] {
      return Calls().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    }));
    if (spool >= 0) {
      // The open descriptor keeps the file alive after its name is gone, so nothing is left behind
      // when it closes.
      Calls().unlink(path.c_str());
      return 0;
    }
    // Only a name already taken is worth another try; other errors would come back for each new
    // name.
    if (errno != EEXIST) break;
  }
  return errno;
}

// On success the caller owns spool and must close it; on failure it is negative. WriteAt takes
// offsets, so the spool's own position stays at 0.
int SpoolToEnd(int fd, std::int64_t limit, int& spool, std::int64_t& length) {
  length = 0;
  if (const int error = OpenSpool(spool); error != 0) return error;
  std::vector<std::byte> block(kBlockBytes);
  bool ends_in_hole = false;
  int error = 0;
  for (;;) {
    const long n = Retrying([&] { return Calls().read(fd, block.data(), block.size()); });
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;  // end of input
    const auto got = static_cast<std::size_t>(n);
    // Zeros become a hole: a stream of zeros takes no room.
    ends_in_hole = std::all_of(block.begin(), block.begin() + n,
                               [](std::byte b) { return b == std::byte{0}; });
    if (!ends_in_hole) {
      if (error = WriteAt(spool, length, std::span(block).first(got)); error != 0) break;
    }
    length += n;
    // Tested after the block is counted, so input of exactly limit bytes passes and the spool can
    // overshoot by at most one block before EFBIG.
    if (length > limit) {
      error = EFBIG;
      break;
    }
  }
  // A skipped block at the end leaves the spool shorter than length. After 10 bytes of data and a
  // last read of 5 zeros, length is 15 but the file has 10 bytes; one zero written at offset 14
  // extends it to 15. A hole in the middle needs nothing, as the next write lies past it.
  if (error == 0 && ends_in_hole) {
    const std::byte zero{};
    error = WriteAt(spool, length - 1, std::span(&zero, 1));
  }
  if (error != 0) {
    CloseDescriptor(spool);
    spool = -1;
  }
  return error;
}

namespace {

// These locks belong to the open file description, so two separate opens conflict even within one
// process, and closing one does not drop the other's locks. A length of 0 reaches to the end of
// the file, however far it grows.
int SetDescriptorLock(int fd, std::int64_t start, std::int64_t length, short type, int command) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(start);
  region.l_len = static_cast<off_t>(length);
  region.l_pid = 0;  // required for open-file-description locks
  return Retrying([&] { return Calls().lock(fd, command, &region); }) == 0 ? 0 : errno;
}

}  // namespace

int WaitSharedLock(int fd, std::int64_t start, std::int64_t length) {
  return SetDescriptorLock(fd, start, length, F_RDLCK, F_OFD_SETLKW);
}

// Answers EAGAIN at once when another holder's exclusive lock overlaps the range.
int TrySharedLock(int fd, std::int64_t start, std::int64_t length) {
  return SetDescriptorLock(fd, start, length, F_RDLCK, F_OFD_SETLK);
}

int UnlockRange(int fd, std::int64_t start, std::int64_t length) {
  return SetDescriptorLock(fd, start, length, F_UNLCK, F_OFD_SETLK);
}

int OpenForWriting(const char* path, int& fd) {
  return OpenAgainIfMissing(path, fd, [&] {
    return AboveStandardDescriptors(Retrying(
        [&] { return Calls().open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0); }));
  });
}

int PermissionsOf(int fd, unsigned& permissions) {
  struct stat info {};
  if (Calls().fstat(fd, &info) != 0) return errno;
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  permissions = static_cast<unsigned>(info.st_mode) & 07777u;
  return 0;
}

// The descriptor must be open for writing, or the system refuses the lock with EBADF.
int WaitExclusiveLock(int fd, std::int64_t start, std::int64_t length) {
  return SetDescriptorLock(fd, start, length, F_WRLCK, F_OFD_SETLKW);
}

int WriteAt(int fd, std::int64_t offset, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  return WriteAtPartly(fd, offset, bytes, done);
}

int TryExclusiveLock(int fd, std::int64_t start, std::int64_t length) {
  return SetDescriptorLock(fd, start, length, F_WRLCK, F_OFD_SETLK);
}

// After a failure done still counts the bytes written from offset on, so a caller can tell how far
// the file was changed.
int WriteAtPartly(int fd, std::int64_t offset, std::span<const std::byte> bytes,
                  std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const long n = Retrying([&] {
      return Calls().pwrite(fd, bytes.data() + done, bytes.size() - done,
                            offset + static_cast<std::int64_t>(done));
    });
    if (n < 0) return errno;
    // A count of 0 for a request that is not empty makes no progress, and the loop would spin
    // forever without an error here.
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Uses the descriptor's own position, so it also serves pipes and terminals, where pwrite fails.
int WriteHere(int fd, std::span<const std::byte> bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const long n =
        Retrying([&] { return Calls().write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void CloseDescriptor(int fd) {
  // Never retried: the descriptor is gone even when close reports EINTR.
  Calls().close(fd);
}

}  // namespace cardfile
