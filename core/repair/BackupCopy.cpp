#include "core/repair/BackupCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "core/descriptors/Barriers.h"
#include "core/descriptors/DescriptorIo.h"
#include "core/descriptors/Retrying.h"
#include "core/descriptors/StandardDescriptors.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

constexpr std::size_t kCopyBlock = std::size_t{1} << 20;
constexpr int kMostBackupNames = 1000;

// Refusals that say the file system or the kernel cannot do the call at
// all, rather than that this call failed.
bool Unsupported(int error) {
  return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == EXDEV ||
         error == EISDIR;
}

bool LinksRefused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

int WriteAll(int fd, const std::byte* data, std::size_t count, std::int64_t offset) {
  while (count > 0) {
    const long n = Calls().pwrite(fd, data, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    count -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

// Copies [from_offset, end) through a block of memory; end_reached tells
// when the file turned out shorter.
int CopyThroughMemory(int from, int to, std::int64_t offset, std::int64_t end,
                      std::vector<std::byte>& block) {
  block.resize(kCopyBlock);
  while (offset < end) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(end - offset, static_cast<std::int64_t>(block.size())));
    const long n = Calls().pread(from, block.data(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;  // shorter than it was: what is there is copied
    if (const int error = WriteAll(to, block.data(), static_cast<std::size_t>(n), offset);
        error != 0) {
      return error;
    }
    offset += n;
  }
  return 0;
}

// One stretch of data, in the kernel where it can: no byte passes through
// the process, and file systems that share blocks share them.
int CopyStretch(int from, int to, std::int64_t offset, std::int64_t end, bool& in_kernel,
                std::vector<std::byte>& block) {
  while (in_kernel && offset < end) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - offset, 1 << 30));
    const long n = Calls().copy_range(from, offset, to, offset, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && Unsupported(errno)) {
      in_kernel = false;
      break;
    }
    if (n < 0) return errno;
    if (n == 0) return 0;
    offset += n;
  }
  return CopyThroughMemory(from, to, offset, end, block);
}

int LinkInto(int fd, const std::string& temp, const std::string& name) {
  if (temp.empty()) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return Retrying([&] {
             return Calls().linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
           }) == 0
               ? 0
               : errno;
  }
  if (Retrying([&] { return Calls().link(temp.c_str(), name.c_str()); }) == 0) return 0;
  if (!LinksRefused(errno)) return errno;
  // Without hard links, a rename that refuses an existing name.
  return Retrying([&] { return Calls().rename(temp.c_str(), name.c_str(), RENAME_NOREPLACE); }) == 0
             ? 0
             : errno;
}

// A file without a name in dir, or, where the file system has none (or
// named is true), one under a hidden temporary name there.
int CreateOutOfSight(const std::string& dir, unsigned permissions, bool named, int& fd,
                     std::string& temp) {
  temp.clear();
  if (!named) {
    fd = AboveStandardDescriptors(Retrying(
        [&] { return Calls().open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions); }));
    if (fd >= 0) return 0;
    if (!Unsupported(errno) && errno != ENOENT) return errno;
  }
  static unsigned counter = 0;
  for (int attempt = 0; attempt < kMostBackupNames; ++attempt) {
    char hidden[32];
    std::snprintf(hidden, sizeof hidden, ".%08X.tmp",
                  (static_cast<unsigned>(getpid()) * 2654435761u) ^ (++counter * 40503u));
    temp = (dir == "." ? std::string() : dir + "/") + hidden;
    fd = AboveStandardDescriptors(Retrying([&] {
      return Calls().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          permissions);
    }));
    if (fd >= 0) return 0;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  temp.clear();
  return error;
}

}  // namespace

int CopyKeepingHoles(int from, int to, std::int64_t length) {
  std::vector<std::byte> block;
  bool in_kernel = true;
  std::int64_t offset = 0;
  std::int64_t copied_to = 0;  // the end of the last stretch of data copied
  while (offset < length) {
    long long data = Calls().seek(from, offset, SEEK_DATA);
    long long hole = length;
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
    if (data < 0) {
      if (!Unsupported(errno)) return errno;
      data = offset;  // a file system that shows no holes: all data
    } else {
      hole = Calls().seek(from, data, SEEK_HOLE);
      if (hole < 0) return errno;
    }
    const std::int64_t end = std::min<std::int64_t>(hole, length);
    if (data >= end) break;
    if (const int error = CopyStretch(from, to, data, end, in_kernel, block); error != 0) {
      return error;
    }
    copied_to = end;
    offset = end;
  }
  // A file that ends in a hole: the copy gets its length from a last zero.
  if (copied_to < length) {
    const std::byte zero{};
    return WriteAll(to, &zero, 1, length - 1);
  }
  return 0;
}

int MakeBackup(int fd, std::int64_t length, const std::string& base, std::string& name) {
  unsigned permissions = 0600;
  if (const int error = PermissionsOf(fd, permissions); error != 0) return error;
  permissions &= 0666u;
  const std::size_t slash = base.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : base.substr(0, slash);

  int copy = -1;
  std::string temp;
  int error = 0;
  // A file without a name can only be linked: where the file system has no
  // hard links, the copy is made again under a temporary name, to be
  // renamed.
  for (const bool named : {false, true}) {
    error = CreateOutOfSight(dir, permissions, named, copy, temp);
    if (error != 0) return error;
    error = CopyKeepingHoles(fd, copy, length);
    // The copy is on the disk before its name: a power cut leaves no
    // backup, or a whole one.
    if (error == 0) error = SyncFile(copy);
    if (error == 0) {
      for (int number = 0; number < kMostBackupNames; ++number) {
        name = number == 0 ? base : base + "." + std::to_string(number);
        error = LinkInto(copy, temp, name);
        if (error != EEXIST) break;
      }
    }
    if (error == 0 || !temp.empty() || !LinksRefused(error)) break;
    Calls().close(copy);
  }
  // A close can be the first to tell that the data did not reach the file.
  if (Calls().close(copy) != 0 && error == 0) {
    error = errno;
    Retrying([&] { return Calls().unlink(name.c_str()); });
  }
  if (!temp.empty()) Retrying([&] { return Calls().unlink(temp.c_str()); });
  // And the name is on the disk before the repair changes a byte.
  if (error == 0) {
    error = SyncDirectoryOf(name.c_str());
    if (error != 0) Retrying([&] { return Calls().unlink(name.c_str()); });
  }
  if (error != 0) name.clear();
  return error;
}

}  // namespace cardfile
