// The system calls under the console and the file access layer, in one
// replaceable table: tests make a call fail through it, the benchmark counts
// calls through it, the fuzzer confines opens through it. Internal: callers of
// the library never see it.
#pragma once

#include <cstddef>
#include <string_view>

#include "cardfile/Export.h"

namespace cardfile {

// Each behaves as its POSIX namesake, errno included.
struct SystemCalls {
  int (*open)(const char* path, int flags, unsigned mode);
  int (*close)(int fd);
  long (*read)(int fd, void* buffer, std::size_t count);
  long (*write)(int fd, const void* buffer, std::size_t count);
  long long (*seek)(int fd, long long offset, int whence);
  int (*lock)(int fd, int command, void* flock);
  // renameat2 with both names relative to the working directory.
  int (*rename)(const char* old_path, const char* new_path, unsigned flags);
  int (*link)(const char* old_path, const char* new_path);
  int (*unlink)(const char* path);
  // clock_gettime and clock_settime of CLOCK_REALTIME.
  int (*get_clock)(long long* seconds, long* nanoseconds);
  int (*set_clock)(long long seconds, long nanoseconds);
  long (*pread)(int fd, void* buffer, std::size_t count, long long offset);
  long (*pwrite)(int fd, const void* buffer, std::size_t count, long long offset);
  int (*fstat)(int fd, void* status);  // status: a struct stat
  int (*linkat)(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags);
  // fcntl with an integer argument (F_GETFD, F_DUPFD_CLOEXEC); locks go
  // through lock.
  int (*fcntl)(int fd, int command, int argument);
  int (*dup3)(int fd, int new_fd, int flags);
  int (*futimens)(int fd, const void* times);  // times: two struct timespec
  // copy_file_range from in_offset of in_fd to out_offset of out_fd, neither
  // descriptor's position moved.
  long (*copy_range)(int in_fd, long long in_offset, int out_fd, long long out_offset,
                     std::size_t count);
  // What the coherence of a file shared across machines takes: fstatfs
  // (status: a struct statfs), fallocate, fsync (below), posix_fadvise
  // (which answers -1 with errno here, as the others do) and statx of an
  // open file (status: a struct statx).
  int (*fstatfs)(int fd, void* status);
  int (*fallocate)(int fd, int mode, long long offset, long long length);
  // The barriers: what was written before them is on the disk when they
  // answer 0. fsync also takes the file's metadata, and on a directory its
  // entries; fdatasync only what reading the data back needs (the length
  // among it).
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*fadvise)(int fd, long long offset, long long length, int advice);
  int (*statx)(int fd, int flags, unsigned mask, void* status);
  // getdents64: the entries of an open directory.
  long (*read_directory)(int fd, void* buffer, std::size_t count);
  // What a follower waits with: inotify_init1 and inotify_add_watch; ppoll
  // over count struct pollfd at fds, for timeout_ns nanoseconds (-1: no
  // end), with the signal mask left as it is; eventfd; and stat of a path
  // (status: a struct stat).
  int (*watch_init)(int flags);
  int (*watch_add)(int fd, const char* path, unsigned mask);
  int (*poll)(void* fds, unsigned long count, long long timeout_ns);
  int (*event_descriptor)(unsigned initial, int flags);
  int (*stat)(const char* path, void* status);
};

const SystemCalls& PosixSystemCalls();
// The calls in place now.
CARDFILE_INTERNAL_API const SystemCalls& Calls();
// Installs calls and returns those in place before.
SystemCalls SetSystemCallsForTesting(const SystemCalls& calls);

// Writes all of bytes to fd through the table, going on after EINTR and
// short counts, and gives up silently at any other failure: for console
// text, diagnostics and reports, which have nowhere to report to. Calls
// nothing but write, so a signal routine may use it.
void WriteAllOrGiveUp(int fd, std::string_view bytes);

}  // namespace cardfile
