/*
 * Turns errno values into the DOS codes of the shared status word. Fail keeps the raw errno beside
 * its code, while Refuse sets only the code, so LastSystemError may still answer for an earlier
 * failure.
 */
#include "core/handles/IoStatus.h"

#include <fcntl.h>

#include <cerrno>

#include "frame/SystemCalls.h"

namespace cardfile {

void Fail(int error) {
  g_last_error = error;
  g_io_status = DosErrorFromErrno(error);
}

int LastSystemError() {
  return g_last_error;
}

void Refuse(FileHandle handle, std::uint16_t code) {
  // errno is looked at only when the probe fails, since a success leaves an old value there. EBADF
  // alone replaces code with 6.
  const bool open = Calls().fcntl(handle, F_GETFD, 0) >= 0 || errno != EBADF;
  g_io_status = open ? code : kDosInvalidHandle;
}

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
    case EXDEV:
      return kDosNotSameDevice;
    // EIO, for one, ends here as 31, so no failure reads as 0.
    default:
      return kDosGeneralFailure;
  }
}

}  // namespace cardfile
