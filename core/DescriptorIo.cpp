/*
 * Wraps calls made through Calls() so that, closing aside, a failure comes back as an errno value
 * and 0 means success. Transfers that take an offset leave the descriptor's own offset alone,
 * while ReadToEnd consumes from it. The lock functions share one helper, and closing the open file
 * description releases what they took.
 */
#include "core/DescriptorIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/Retrying.h"
#include "core/StandardDescriptors.h"
#include "frame/SystemCalls.h"

namespace cardfile {

// Without wait, O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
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

// Success with done below the buffer size means the end of the file. With 21 bytes wanted and 10
// left, the first pread gives 10, the second gets 0, and done stays 10.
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

// A short count is passed on as it is, so unlike in ReadAt it does not prove the end of the file.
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

// The limit is tested after a chunk is added: at limit 100, 100 bytes succeed, while 101 give
// EFBIG and stay in the vector.
int ReadToEnd(int fd, std::size_t limit, std::vector<std::byte>& bytes) {
  bytes.clear();
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t done = bytes.size();
    bytes.resize(done + kChunk);
    const long n = Calls().read(fd, bytes.data() + done, kChunk);
    if (n < 0) {
      // Drops the unfilled tail first, or a retry would append after zeros that were never read.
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

// An interrupted wait is resumed here, so callers never see EINTR.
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

// The mask drops the file type bits: 0100644 becomes 0644.
int PermissionsOf(int fd, unsigned& permissions) {
  struct stat info {};
  if (Calls().fstat(fd, &info) != 0) return errno;
  permissions = static_cast<unsigned>(info.st_mode) & 07777u;
  return 0;
}

int WaitExclusiveLock(int fd, std::int64_t start, std::int64_t length) {
  return SetDescriptorLock(fd, start, length, F_WRLCK, F_OFD_SETLKW);
}

// After a failure, bytes already written stay in the file and their number is not reported.
int WriteAt(int fd, std::int64_t offset, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = Calls().pwrite(fd, bytes.data() + done, bytes.size() - done,
                                  offset + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Without this, a write that makes no progress would repeat forever.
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
