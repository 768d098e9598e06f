/*
 * Puts the operating system's calls behind one table of function pointers, so that they can be
 * replaced together. Calls() hands out the current table, which starts as a copy of the constant
 * POSIX one and which SetSystemCallsForTesting replaces whole. The wrappers take plain integers
 * and void pointers in place of system types and report failure as -1 with errno set.
 * WriteAllOrGiveUp goes through the current table too, so a replaced write is seen there as well.
 */
#include "frame/SystemCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace cardfile {
namespace {

// The mode counts only when the flags ask for a file to be created.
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
// The lock commands of fcntl take a pointer to a lock description as their third argument;
// PosixFcntl is for commands that take an int.
int PosixLock(int fd, int command, void* lock) {
  return ::fcntl(fd, command, lock);
}
// Relative paths start from the working directory. With flags 0 this is a plain rename that
// replaces an existing target; RENAME_NOREPLACE makes that case fail instead.
int PosixRename(const char* old_path, const char* new_path, unsigned flags) {
  return ::renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, flags);
}
// The wall clock, which can jump when it is set. On failure the two results are left untouched.
int PosixGetClock(long long* seconds, long* nanoseconds) {
  timespec value{};
  if (clock_gettime(CLOCK_REALTIME, &value) != 0) return -1;
  *seconds = value.tv_sec;
  *nanoseconds = value.tv_nsec;
  return 0;
}
int PosixSetClock(long long seconds, long nanoseconds) {
  timespec value{};
  value.tv_sec = static_cast<time_t>(seconds);
  value.tv_nsec = nanoseconds;
  return clock_settime(CLOCK_REALTIME, &value);
}
// Reads at the given offset without moving the descriptor's file position, which PosixRead would
// advance.
long PosixPread(int fd, void* buffer, std::size_t count, long long offset) {
  return ::pread(fd, buffer, count, static_cast<off_t>(offset));
}
long PosixPwrite(int fd, const void* buffer, std::size_t count, long long offset) {
  return ::pwrite(fd, buffer, count, static_cast<off_t>(offset));
}
// status must point to a struct stat; the void pointer means that the compiler cannot check it.
int PosixFstat(int fd, void* status) {
  return ::fstat(fd, static_cast<struct stat*>(status));
}
int PosixFcntl(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}
// times points to two timespecs, last access and then last modification; null sets both to the
// current time.
int PosixFutimens(int fd, const void* times) {
  return ::futimens(fd, static_cast<const timespec*>(times));
}
long PosixCopyRange(int in_fd, long long in_offset, int out_fd, long long out_offset,
                    std::size_t count) {
  // The kernel advances the offsets it is given, so it gets local copies. The caller must move its
  // own offsets on by the returned count, which may be less than asked; neither file position
  // changes.
  auto in = static_cast<off_t>(in_offset);
  auto out = static_cast<off_t>(out_offset);
  return ::copy_file_range(in_fd, &in, out_fd, &out, count, 0);
}
int PosixFstatfs(int fd, void* status) {
  return ::fstatfs(fd, static_cast<struct statfs*>(status));
}
int PosixFallocate(int fd, int mode, long long offset, long long length) {
  return ::fallocate(fd, mode, static_cast<off_t>(offset), static_cast<off_t>(length));
}
// posix_fadvise returns its error number and does not set errno, so the result is turned into the
// -1 and errno of the other calls.
int PosixFadvise(int fd, long long offset, long long length, int advice) {
  const int error =
      ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), advice);
  if (error == 0) return 0;
  errno = error;
  return -1;
}
int PosixStatx(int fd, int flags, unsigned mask, void* status) {
  // AT_EMPTY_PATH lets the call describe the open descriptor itself, whatever its name is by now.
  return ::statx(fd, "", flags | AT_EMPTY_PATH, mask, static_cast<struct statx*>(status));
}
// Fills the buffer with directory records of varying length, each carrying its own size; 0 means
// the end of the directory.
long PosixReadDirectory(int fd, void* buffer, std::size_t count) {
  return ::getdents64(fd, buffer, count);
}
int PosixWatchAdd(int fd, const char* path, unsigned mask) {
  return ::inotify_add_watch(fd, path, mask);
}
// A negative timeout waits without limit and 0 returns at once. 1500000000 ns becomes 1 s and
// 500000000 ns. The null signal mask leaves the thread's own mask in force during the wait.
int PosixPoll(void* fds, unsigned long count, long long timeout_ns) {
  timespec timeout{};
  timeout.tv_sec = static_cast<time_t>(timeout_ns / 1000000000);
  timeout.tv_nsec = static_cast<long>(timeout_ns % 1000000000);
  return ::ppoll(static_cast<pollfd*>(fds), static_cast<nfds_t>(count),
                 timeout_ns < 0 ? nullptr : &timeout, nullptr);
}
int PosixEventDescriptor(unsigned initial, int flags) {
  return ::eventfd(initial, flags);
}
int PosixStat(const char* path, void* status) {
  return ::stat(path, static_cast<struct stat*>(status));
}

// The initializers must stay in the order in which SystemCalls declares its members, or this does
// not compile.
constexpr SystemCalls kPosixCalls{.open = PosixOpen,
                                  .close = ::close,
                                  .read = PosixRead,
                                  .write = PosixWrite,
                                  .seek = PosixSeek,
                                  .lock = PosixLock,
                                  .rename = PosixRename,
                                  .link = ::link,
                                  .unlink = ::unlink,
                                  .get_clock = PosixGetClock,
                                  .set_clock = PosixSetClock,
                                  .pread = PosixPread,
                                  .pwrite = PosixPwrite,
                                  .fstat = PosixFstat,
                                  .linkat = ::linkat,
                                  .fcntl = PosixFcntl,
                                  .dup3 = ::dup3,
                                  .futimens = PosixFutimens,
                                  .copy_range = PosixCopyRange,
                                  .fstatfs = PosixFstatfs,
                                  .fallocate = PosixFallocate,
                                  .fsync = ::fsync,
                                  .fdatasync = ::fdatasync,
                                  .fadvise = PosixFadvise,
                                  .statx = PosixStatx,
                                  .read_directory = PosixReadDirectory,
                                  .watch_init = ::inotify_init1,
                                  .watch_add = PosixWatchAdd,
                                  .poll = PosixPoll,
                                  .event_descriptor = PosixEventDescriptor,
                                  .stat = PosixStat};
SystemCalls g_calls = kPosixCalls;

}  // namespace

const SystemCalls& PosixSystemCalls() {
  return kPosixCalls;
}

const SystemCalls& Calls() {
  return g_calls;
}

// Returns the table it replaced, so that the caller can put it back. Calls() refers to the same
// object throughout, so references taken earlier see the new table too. No lock guards the copy:
// no other thread may be making calls meanwhile.
SystemCalls SetSystemCallsForTesting(const SystemCalls& calls) {
  const SystemCalls previous = g_calls;
  g_calls = calls;
  return previous;
}

// A short write goes on with the rest: if 4 of 10 bytes are taken, the next call offers the last
// 6. An interrupted call is repeated; after another error the remaining bytes are dropped and the
// caller is not told.
void WriteAllOrGiveUp(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = g_calls.write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace cardfile
