// Waiting for news of one open file: the system's word that it changed,
// where the system gives one (inotify), a stop, or the end of a time. And
// what tells whether the file is still the one under its name.
//
// inotify tells of every write to the file made on this machine, through
// any descriptor or mount of it; a file system that other machines share
// tells of none of theirs, so there the waiter looks at an interval too.
#pragma once

#include <cstdint>

namespace cardfile {

// Which file a descriptor or a name leads to.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file open as fd; linked is false once it has no name left (its last
// link removed). 0 or the errno value.
int IdentityOf(int fd, FileIdentity& identity, bool& linked);
// The file that path names now: ENOENT when none.
int IdentityOfName(const char* path, FileIdentity& identity);

// A descriptor that turns readable for good once raised (an eventfd), for
// every poll that waits on it. 0 or the errno value.
int MakeStopDescriptor(int& fd);
// Raises it; one write, so safe in a signal routine.
void RaiseStopDescriptor(int fd);

class FileWatch final {
 public:
  // Watches nothing: Wait only stops or times out.
  FileWatch() = default;
  ~FileWatch();
  FileWatch(FileWatch&& other) noexcept;
  FileWatch& operator=(FileWatch&& other) noexcept;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Asks to be told of every change of the file open as fd: its writes, its
  // attributes and links, its moves. The watch is set on the open file
  // itself (through /proc/self/fd), so a name replaced meanwhile cannot
  // mislead it; where /proc is missing, on path. 0, or the errno value of
  // the refusal (EMFILE when the user's inotify instances are used up):
  // the watch then tells of nothing.
  int Watch(int fd, const char* path);
  bool watching() const { return inotify_ >= 0; }

  enum class Woken {
    kChanged,   // told of a change (or interrupted by a signal: look anyway)
    kStopped,   // stop is readable
    kTimedOut,  // timeout_ns passed
    kFailed,    // poll or the read of the changes failed: error says why
  };
  // Waits until the file changes, stop turns readable, or timeout_ns
  // nanoseconds pass (-1: no end). What it was told of is taken in before
  // it answers, so a change after that wakes the next wait.
  Woken Wait(int stop, long long timeout_ns, int& error);

 private:
  int inotify_ = -1;
};

}  // namespace cardfile
