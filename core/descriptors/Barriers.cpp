/*
 * Wraps the system's sync calls to answer 0 or an errno value; the directory barrier opens the
 * parent of a path and runs the file barrier on that descriptor.
 */
#include "core/descriptors/Barriers.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/descriptors/Retrying.h"
#include "frame/SystemCalls.h"

namespace cardfile {

int SyncData(int fd) {
  return Retrying([&] { return Calls().fdatasync(fd); }) == 0 ? 0 : errno;
}

int SyncFile(int fd) {
  return Retrying([&] { return Calls().fsync(fd); }) == 0 ? 0 : errno;
}

int SyncDirectoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // "a/b" gives "a", "b" gives "." and "/b" gives "/", where cutting at the slash would leave an
  // empty name.
  const std::string dir = slash == nullptr ? std::string(".")
                          : slash == path  ? std::string("/")
                                           : std::string(path, slash);
  const int fd =
      Retrying([&] { return Calls().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return errno;
  int error = SyncFile(fd);
  if (error == EINVAL) error = 0;
  Calls().close(fd);
  return error;
}

}  // namespace cardfile
