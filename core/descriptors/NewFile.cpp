#include "core/descriptors/NewFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>

#include "core/descriptors/Barriers.h"
#include "core/descriptors/PathParts.h"
#include "core/descriptors/Retrying.h"
#include "core/descriptors/StandardDescriptors.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

// The longest path the system takes, and the room the card classes keep
// for one.
constexpr std::size_t kLongestPath = PATH_MAX;
constexpr int kHiddenNameAttempts = 100;

// What file systems without hard links answer (FAT, exFAT, many SMB and
// FUSE mounts).
bool LinksRefused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// How one way ended.
enum class Way { kNamed, kRefused, kCut, kLinksRefused, kNext };

struct Attempt {
  Way way = Way::kRefused;
  int fd = -1;
  int error = 0;
  std::string name;
};

Attempt Refused(int error) {
  Attempt made;
  made.error = error;
  return made;
}

std::string NameNumber(std::string_view path, int number) {
  std::string name(path);
  if (number > 0) {
    name += '.';
    name += std::to_string(number);
  }
  return name;
}

int OpenNew(const char* path, int flags, const NewFileRules& rules) {
  const int access = rules.access == NewFileAccess::kReadWrite ? O_RDWR : O_WRONLY;
  const int fd = AboveStandardDescriptors(
      Retrying([&] { return Calls().open(path, flags | access | O_CLOEXEC, rules.permissions); }));
  if (fd > rules.highest_descriptor) {
    Calls().close(fd);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

// The fill of a file that will not get its name: closed, and the way
// ended as the call that failed says.
void Abandon(Attempt& made, Way way) {
  Calls().close(made.fd);
  made.fd = -1;
  made.way = way;
}

// Way 1.
Attempt Unnamed(std::string_view path, const NewFileRules& rules,
                const std::function<int(int)>& fill) {
  const std::string_view prefix = DirectoryPrefix(path);
  const std::string dir = prefix.empty() ? std::string(".") : std::string(prefix);
  Attempt made;
  made.fd = OpenNew(dir.c_str(), O_TMPFILE, rules);
  if (made.fd < 0) {
    made.way = Way::kNext;
    made.error = errno;
    return made;
  }
  if (const int error = fill(made.fd); error != 0) {
    made.way = Way::kCut;
    made.error = error;
    return made;
  }
  // The way to name a file without one that needs no privilege: its entry
  // in /proc, followed.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", made.fd);
  for (int number = 0; number < rules.names; ++number) {
    made.name = NameNumber(path, number);
    if (Retrying([&] {
          return Calls().linkat(AT_FDCWD, self, AT_FDCWD, made.name.c_str(), AT_SYMLINK_FOLLOW);
        }) == 0) {
      made.way = Way::kNamed;
      return made;
    }
    made.error = errno;
    if (made.error != EEXIST) break;
  }
  Abandon(made, made.error == EEXIST       ? Way::kRefused
                : LinksRefused(made.error) ? Way::kLinksRefused
                                           : Way::kNext);
  return made;
}

// Way 2, and way 3 by a rename.
Attempt Hidden(std::string_view path, const NewFileRules& rules,
               const std::function<int(int)>& fill) {
  const std::string_view prefix = DirectoryPrefix(path);
  if (prefix.size() + kHiddenNameLength + 1 > kLongestPath) return Refused(ENAMETOOLONG);
  Attempt made;
  std::string temp;
  for (int attempt = 0; made.fd < 0; ++attempt) {
    if (attempt == kHiddenNameAttempts) return Refused(EEXIST);
    temp = std::string(prefix) + HiddenName();
    made.fd = OpenNew(temp.c_str(), O_CREAT | O_EXCL, rules);
    if (made.fd < 0 && errno != EEXIST) return Refused(errno);
  }
  if (const int error = fill(made.fd); error != 0) {
    Retrying([&] { return Calls().unlink(temp.c_str()); });
    made.way = Way::kCut;
    made.error = error;
    return made;
  }
  bool renamed = false;
  for (int number = 0; number < rules.names; ++number) {
    made.name = NameNumber(path, number);
    if (Retrying([&] { return Calls().link(temp.c_str(), made.name.c_str()); }) == 0) {
      made.way = Way::kNamed;
      break;
    }
    made.error = errno;
    if (LinksRefused(made.error) && rules.without_links == WithoutLinks::kRenameNoReplace) {
      if (Retrying([&] {
            return Calls().rename(temp.c_str(), made.name.c_str(), RENAME_NOREPLACE);
          }) == 0) {
        made.way = Way::kNamed;
        renamed = true;
        break;
      }
      made.error = errno;
    }
    if (made.error != EEXIST) break;
  }
  if (!renamed) Retrying([&] { return Calls().unlink(temp.c_str()); });
  if (made.way == Way::kNamed) return made;
  const bool in_place =
      LinksRefused(made.error) && rules.without_links == WithoutLinks::kCreateInPlace;
  Abandon(made, in_place ? Way::kLinksRefused : Way::kRefused);
  return made;
}

// Way 3 in place.
Attempt InPlace(std::string_view path, const NewFileRules& rules,
                const std::function<int(int)>& fill) {
  Attempt made;
  for (int number = 0; made.fd < 0; ++number) {
    made.name = NameNumber(path, number);
    made.fd = OpenNew(made.name.c_str(), O_CREAT | O_EXCL, rules);
    if (made.fd < 0 && (errno != EEXIST || number + 1 == rules.names)) return Refused(errno);
  }
  if (const int error = fill(made.fd); error != 0) {
    Retrying([&] { return Calls().unlink(made.name.c_str()); });
    made.way = Way::kCut;
    made.error = error;
    return made;
  }
  made.way = Way::kNamed;
  return made;
}

}  // namespace

NewFile PublishNewFile(std::string_view path, const NewFileRules& rules,
                       const std::function<int(int fd)>& fill_only) {
  // Durable, the bytes are on the disk before any way gives the name.
  const std::function<int(int)> fill = !rules.durable ? fill_only : [&fill_only](int fd) {
    const int error = fill_only(fd);
    return error != 0 ? error : SyncFile(fd);
  };
  Attempt made = DirectoryPrefix(path).size() >= kLongestPath ? Refused(ENAMETOOLONG)
                                                              : Unnamed(path, rules, fill);
  // A file without a name can only be linked: without hard links, a rename
  // needs the hidden name.
  if (made.way == Way::kNext ||
      (made.way == Way::kLinksRefused && rules.without_links == WithoutLinks::kRenameNoReplace)) {
    made = Hidden(path, rules, fill);
  }
  if (made.way == Way::kLinksRefused) made = InPlace(path, rules, fill);

  NewFile published;
  published.fd = made.fd;
  published.error = made.error;
  switch (made.way) {
    case Way::kNamed:
      published.end = NewFileEnd::kNamed;
      published.error = 0;
      published.name = std::move(made.name);
      // The name, and a hidden one removed, outlive a power cut once the
      // directory is on the disk.
      if (rules.durable) published.sync_error = SyncDirectoryOf(published.name.c_str());
      break;
    case Way::kCut:
      published.end = NewFileEnd::kCut;
      break;
    case Way::kRefused:
    case Way::kLinksRefused:
    case Way::kNext:
      published.end = NewFileEnd::kRefused;
      break;
  }
  return published;
}

}  // namespace cardfile
