/*
 * Moves a descriptor out of the range 0 to 2.
 */
#include "core/descriptors/StandardDescriptors.h"

#include <fcntl.h>

#include <cerrno>

#include "frame/SystemCalls.h"

namespace cardfile {

int AboveStandardDescriptors(int fd) {
  constexpr int kFirstFree = 3;
  if (fd < 0 || fd >= kFirstFree) return fd;
  const int moved = Calls().fcntl(fd, F_DUPFD_CLOEXEC, kFirstFree);
  // Saved because close may overwrite the errno of a failed duplicate.
  const int error = errno;
  Calls().close(fd);
  errno = error;
  return moved;
}

}  // namespace cardfile
