#include "core/repair/BackupCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "core/descriptors/BlockSize.h"
#include "core/descriptors/DescriptorIo.h"
#include "core/descriptors/NewFile.h"
#include "core/descriptors/Retrying.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

constexpr int kMostBackupNames = 1000;

// Refusals that say the file system or the kernel cannot do the call at
// all, rather than that this call failed.
bool Unsupported(int error) {
  return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == EXDEV ||
         error == EISDIR;
}

int WriteAll(int fd, const std::byte* data, std::size_t count, std::int64_t offset) {
  while (count > 0) {
    const long n = Retrying([&] { return Calls().pwrite(fd, data, count, offset); });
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
  block.resize(kBlockBytes);
  while (offset < end) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(end - offset, static_cast<std::int64_t>(block.size())));
    const long n = Retrying([&] { return Calls().pread(from, block.data(), want, offset); });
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
    const long n = Retrying([&] { return Calls().copy_range(from, offset, to, offset, want); });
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
  NewFileRules rules;
  rules.access = NewFileAccess::kWriteOnly;
  rules.permissions = permissions & 0666u;
  rules.without_links = WithoutLinks::kRenameNoReplace;
  rules.names = kMostBackupNames;
  // On the disk, and its name too, before the repair changes a byte.
  rules.durable = true;
  const NewFile made =
      PublishNewFile(base, rules, [&](int copy) { return CopyKeepingHoles(fd, copy, length); });
  int error = made.error;
  // A close can be the first to tell that the data did not reach the file.
  if (made.fd >= 0 && Calls().close(made.fd) != 0 && made.end == NewFileEnd::kNamed) {
    error = errno;
    Retrying([&] { return Calls().unlink(made.name.c_str()); });
  }
  if (made.end == NewFileEnd::kNamed && error == 0 && made.sync_error != 0) {
    error = made.sync_error;
    Retrying([&] { return Calls().unlink(made.name.c_str()); });
  }
  if (made.end == NewFileEnd::kNamed && error == 0) {
    name = made.name;
    return 0;
  }
  name.clear();
  return error;
}

}  // namespace cardfile
