#include "core/descriptors/SharedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "cardfile/CardFormat.h"
#include "core/descriptors/PathParts.h"
#include "core/descriptors/Retrying.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

constexpr unsigned long kFuse = 0x65735546UL;

// The f_type values of the kernel's clients of file systems that other
// machines change. Several have no name in linux/magic.h.
constexpr std::array<unsigned long, 17> kKernelClients{
    0x6969UL,      // NFS (v2, v3, v4)
    0x517BUL,      // SMB (the old client)
    0xFF534D42UL,  // CIFS
    0xFE534D42UL,  // SMB2 and SMB3
    0x00C36400UL,  // Ceph
    0x5346414FUL,  // AFS (OpenAFS)
    0x6B414653UL,  // kAFS
    0x73757245UL,  // Coda
    0x01021997UL,  // 9P (v9fs)
    0x0BD00BD0UL,  // Lustre
    0x47504653UL,  // GPFS (Spectrum Scale)
    0x7461636FUL,  // OCFS2
    0x01161970UL,  // GFS2
    0x20030528UL,  // OrangeFS (PVFS2)
    0x564CUL,      // NCP
    0x19830326UL,  // BeeGFS
    0x786F4256UL,  // VirtualBox shared folders
};

bool Refused(int error) {
  return error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

int SyncToServer(int fd) {
  return Retrying([&] { return Calls().fsync(fd); }) == 0 ? 0 : errno;
}

Sharing SharingOf(int fd) {
  struct statfs info {};
  if (Retrying([&] { return Calls().fstatfs(fd, &info); }) != 0) return Sharing::kUserSpace;
  const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
  if (type == kFuse) return Sharing::kUserSpace;
  const bool kernel_client =
      std::find(kKernelClients.begin(), kKernelClients.end(), type) != kKernelClients.end();
  return kernel_client ? Sharing::kKernelClient : Sharing::kLocal;
}

int CoherentLength(int fd, Sharing sharing, bool exclusive, std::int64_t& length) {
  int error = 0;
  if (exclusive) {
    // Changes no byte and no length, but every caching layer of the client
    // takes it for a change of the file: they drop what they held of it,
    // and the attributes come back from the server with the answer.
    error = Retrying([&] {
              return Calls().fallocate(fd, FALLOC_FL_KEEP_SIZE, kHeaderCardStart, kHeaderCardSize);
            }) == 0
                ? 0
                : errno;
    // The kernel's clients revalidate their caches when a lock is taken,
    // so a client without fallocate (NFSv3) does without it. On FUSE the
    // reader's way was shown not to be enough for an append.
    if (error != 0 && Refused(error) && sharing == Sharing::kKernelClient) {
      error = SyncToServer(fd);
    }
  } else {
    // The reader's way, which needs no write access: fsync goes to the
    // server and back through every layer of the client, and on FUSE the
    // file system's client takes the attributes the server answers in
    // place of what it held.
    error = SyncToServer(fd);
  }
  if (error != 0) return error;
  return LookedLength(fd, length);
}

int LookedLength(int fd, std::int64_t& length) {
  // Pages of the file that the kernel keeps from before the lock go, so
  // that the reads under it fetch them anew.
  if (Calls().fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) return errno;
  // The length as the server has it, not as the attributes cached here say.
  struct statx info {};
  if (Retrying([&] { return Calls().statx(fd, AT_STATX_FORCE_SYNC, STATX_SIZE, &info); }) != 0) {
    return errno;
  }
  length = static_cast<std::int64_t>(info.stx_size);
  return 0;
}

bool RefreshDirectoryOf(const char* path) {
  const std::string dir = DirectoryName(path);
  const int fd =
      Retrying([&] { return Calls().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return false;
  bool refreshed = SharingOf(fd) != Sharing::kLocal;
  // A full read of the directory: the clients of FUSE and NFS take each
  // entry the server lists in place of what they held for the name, a
  // remembered absence included.
  std::array<char, 32 * 1024> entries{};
  while (refreshed) {
    const long n =
        Retrying([&] { return Calls().read_directory(fd, entries.data(), entries.size()); });
    if (n == 0) break;
    if (n < 0) refreshed = false;
  }
  Calls().close(fd);
  return refreshed;
}

}  // namespace cardfile
