#include "tool/FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "cardfile/FileAccess.h"

namespace cardfile::scan {

std::unique_ptr<FileSource> FileSource::Open(const std::string& name, int& error) {
  // Not through OpenHandle: that one cuts the name to DOS length, and the
  // tool must look at the very file the user named. O_NONBLOCK keeps a FIFO
  // from hanging the open; it does nothing to a regular file.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    error = kNotRegularFile;
  } else if (fd > std::numeric_limits<FileHandle>::max()) {
    error = EMFILE;  // the lock goes through the layer's 16-bit handles
  } else {
    return std::unique_ptr<FileSource>(new FileSource(fd));
  }
  ::close(fd);
  return nullptr;
}

FileSource::~FileSource() {
  ::close(fd_);
}

HeaderSnapshot FileSource::LoadHeader() {
  const auto handle = static_cast<FileHandle>(fd_);
  // Needs only read access. Where the file system has no locks, the header
  // card is read all the same: only a concurrent append could tear it.
  WaitLockRegion(handle, kHeaderCardStart, kHeaderCardSize, LockKind::kShared);
  HeaderSnapshot snapshot;
  int error = 0;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error = errno;
  } else {
    snapshot.length = info.st_size;
    try {
      snapshot.count = ReadAt(kHeaderCardStart, snapshot.bytes);
    } catch (const ReadError& failure) {
      error = failure.error;
    }
  }
  UnlockRegion(handle, kHeaderCardStart, kHeaderCardSize);
  if (error != 0) throw ReadError{error};
  return snapshot;
}

std::size_t FileSource::ReadAt(std::int64_t offset, std::span<std::byte> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t n = ::pread(fd_, buffer.data() + total, buffer.size() - total,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(total)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ReadError{errno};
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

}  // namespace cardfile::scan
