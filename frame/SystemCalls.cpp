#include "frame/SystemCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace cardfile {
namespace {

int PosixOpen(const char* path, int flags, unsigned mode) {
  return ::open(path, flags, static_cast<mode_t>(mode));
}
long PosixRead(int fd, void* buffer, std::size_t count) {
  return ::read(fd, buffer, count);
}
long PosixWrite(int fd, const void* buffer, std::size_t count) {
  return ::write(fd, buffer, count);
}
long long PosixSeek(int fd, long long offset, int whence) {
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}
int PosixLock(int fd, int command, void* lock) {
  return ::fcntl(fd, command, lock);
}
int PosixFstat(int fd, struct ::stat* info) {
  return ::fstat(fd, info);
}
int PosixFcntl(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}
int PosixSetClock(long long seconds, long nanoseconds) {
  timespec value{};
  value.tv_sec = static_cast<time_t>(seconds);
  value.tv_nsec = nanoseconds;
  return clock_settime(CLOCK_REALTIME, &value);
}

constexpr SystemCalls kPosixCalls{PosixOpen,  ::close,   PosixRead,     PosixWrite,
                                  PosixSeek,  PosixLock, PosixSetClock, PosixFstat,
                                  PosixFcntl, ::linkat,  ::unlink};
SystemCalls g_calls = kPosixCalls;

}  // namespace

const SystemCalls& PosixSystemCalls() {
  return kPosixCalls;
}

const SystemCalls& Calls() {
  return g_calls;
}

SystemCalls SetSystemCallsForTesting(const SystemCalls& calls) {
  const SystemCalls previous = g_calls;
  g_calls = calls;
  return previous;
}

}  // namespace cardfile
