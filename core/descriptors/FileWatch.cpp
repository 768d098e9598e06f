/*
 * Tells a waiter that an open file may have changed, and whether a descriptor and a name still
 * lead to the same file. Watch puts an inotify instance on the file, and Wait polls it beside a
 * stop descriptor that RaiseStopDescriptor turns readable. Wait reports only that something
 * happened, not what: the caller looks at the file itself, and can compare IdentityOf with
 * IdentityOfName to notice a replaced name.
 */
#include "core/descriptors/FileWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "core/descriptors/Retrying.h"
#include "core/descriptors/StandardDescriptors.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

// A write changes the file; a change of its links (a removal, a rename over
// its name) shows as one of its attributes; a move or the end of the file
// are told as themselves.
constexpr unsigned kWatched =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;

}  // namespace

int IdentityOf(int fd, FileIdentity& identity, bool& linked) {
  struct stat info {};
  if (Retrying([&] { return Calls().fstat(fd, &info); }) != 0) return errno;
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  linked = info.st_nlink != 0;
  return 0;
}

int IdentityOfName(const char* path, FileIdentity& identity) {
  struct stat info {};
  if (Retrying([&] { return Calls().stat(path, &info); }) != 0) return errno;
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return 0;
}

int MakeStopDescriptor(int& fd) {
  fd = AboveStandardDescriptors(Calls().event_descriptor(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return fd < 0 ? errno : 0;
}

void RaiseStopDescriptor(int fd) {
  const std::uint64_t one = 1;
  // A signal routine may run between a failed call and its caller's look at errno, so the value is
  // put back afterwards.
  const int saved = errno;
  // Never read, so it cannot overflow; it stays readable from now on.
  while (Calls().write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  errno = saved;
}

FileWatch::~FileWatch() {
  if (inotify_ >= 0) Calls().close(inotify_);
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
FileWatch::FileWatch(FileWatch&& other) noexcept : inotify_(std::exchange(other.inotify_, -1)) {}

FileWatch& FileWatch::operator=(FileWatch&& other) noexcept {
  if (this != &other) {
    if (inotify_ >= 0) Calls().close(inotify_);
    inotify_ = std::exchange(other.inotify_, -1);
  }
  return *this;
}

int FileWatch::Watch(int fd, const char* path) {
  const int inotify = AboveStandardDescriptors(Calls().watch_init(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify < 0) return errno;
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  int watch = Calls().watch_add(inotify, own.c_str(), kWatched);
  if (watch < 0 && errno == ENOENT) watch = Calls().watch_add(inotify, path, kWatched);
  if (watch < 0) {
    // Taken before the close, which may overwrite errno.
    const int error = errno;
    Calls().close(inotify);
    return error;
  }
  // An earlier watch is given up only once the new one stands.
  if (inotify_ >= 0) Calls().close(inotify_);
  inotify_ = inotify;
  return 0;
}

FileWatch::Woken FileWatch::Wait(int stop, long long timeout_ns, int& error) {
  error = 0;
  std::array<pollfd, 2> fds{};
  fds[0] = {stop, POLLIN, 0};
  fds[1] = {inotify_, POLLIN, 0};
  // Without a watch only stop is polled, so the read below is never reached with a descriptor of
  // -1.
  const unsigned long count = inotify_ >= 0 ? 2 : 1;
  const int ready = Calls().poll(fds.data(), count, timeout_ns);
  if (ready < 0) {
    if (errno == EINTR) return Woken::kChanged;
    error = errno;
    return Woken::kFailed;
  }
  // Stop comes first: when a change is waiting too, the answer is kStopped and the events stay
  // unread. An error on the stop descriptor also ends the wait.
  if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0) return Woken::kStopped;
  if (ready == 0) return Woken::kTimedOut;
  // Drained to the last event: whatever comes later wakes the next wait.
  alignas(inotify_event) std::array<char, 4096> events{};
  // The events' contents are ignored. The descriptor is non-blocking, so EAGAIN marks the queue as
  // empty.
  for (;;) {
    const long n = Calls().read(inotify_, events.data(), events.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      error = errno;
      return Woken::kFailed;
    }
    break;
  }
  return Woken::kChanged;
}

}  // namespace cardfile
