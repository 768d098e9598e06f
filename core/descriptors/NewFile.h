// A new file that no other process ever sees in part: made out of sight,
// filled, and given its name only when it is complete; a name that exists
// is never replaced. Card creation and the repair's backup both publish
// their files through here.
//
// The ways, tried in turn:
//   1. A file without a name in the directory (O_TMPFILE), named by linkat
//      through /proc/self/fd: a process killed on the way leaves nothing.
//      When this way fails in any way but a name that is taken, the next one
//      is tried.
//   2. A file under a hidden name in the directory (HiddenName), named by
//      link, then the hidden name removed: a process killed between the two
//      leaves the hidden name as a second name of the file.
//   3. Where the file system has no hard links (link or linkat refused with
//      EPERM, EOPNOTSUPP or ENOSYS), as the caller asks: the name itself,
//      created exclusively and filled at once (a file whose fill fails loses
//      the name again); or the file of way 2 renamed onto the name without
//      replacing it (RENAME_NOREPLACE).
// Each answers 0 or the errno value as the rest of core/descriptors does,
// and never touches IoStatus.
//
// Durable, the file is on the disk (fsync) before it gets its name, and the
// name (fsync of the directory) before PublishNewFile answers: a power cut
// then leaves the name with the whole file, or no name. Without, a power
// cut may leave the name with fewer bytes, or none.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace cardfile {

enum class NewFileAccess { kReadWrite, kWriteOnly };

// Way 3's choice.
enum class WithoutLinks {
  kCreateInPlace,
  kRenameNoReplace,
};

struct NewFileRules {
  NewFileAccess access = NewFileAccess::kReadWrite;
  unsigned permissions = 0666;  // less the umask
  WithoutLinks without_links = WithoutLinks::kCreateInPlace;
  // The names it may get, tried in turn: the path, then path.1, path.2, ...,
  // names in all; one that exists gives way to the next.
  int names = 1;
  // A new descriptor above it is closed again and refused with EMFILE: the
  // card classes keep descriptors as 16-bit handles.
  int highest_descriptor = std::numeric_limits<int>::max();
  bool durable = false;
};

enum class NewFileEnd {
  kNamed,    // the file is complete under name
  kRefused,  // no file: every name was taken (EEXIST), or the system refused
  kCut,      // the fill failed: the file has no name
};

struct NewFile {
  NewFileEnd end = NewFileEnd::kRefused;
  // Open for the access asked when kNamed or kCut (the caller closes it);
  // -1 when kRefused.
  int fd = -1;
  int error = 0;     // the errno value of the call that decided kRefused or kCut
  std::string name;  // the name it got, when kNamed
  // kNamed and durable: the errno value of the directory's sync when it
  // failed; the file is whole under its name, but the name may not outlive
  // a power cut.
  int sync_error = 0;
};

// Makes a new file for path, used as it is. fill(fd) writes its bytes
// through fd, from its start, and answers 0 or the errno value.
NewFile PublishNewFile(std::string_view path, const NewFileRules& rules,
                       const std::function<int(int fd)>& fill);

}  // namespace cardfile
