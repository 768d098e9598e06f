// The names of files in the file access layer: DOS paths, and renaming and
// deleting files by name.
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "cardfile/FileAccess.h"
#include "core/descriptors/Retrying.h"
#include "core/handles/FileAccessInternal.h"
#include "core/handles/IoStatus.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == ':' || c == '/' || c == '.';
}

// DOS refuses a rename onto an existing name as access denied, not as the
// file exists that a create reports.
void FailRename(int error) {
  SetIoStatus(error == EEXIST ? kDosAccessDenied : DosErrorFromErrno(error));
}

}  // namespace

void MakeDosPath(std::string_view name, DosPath& path) {
  std::size_t stored = 0;
  std::size_t run = 0;
  for (const char c : name) {
    if (c == '\0' || stored == kDosPathLength) break;
    run = IsSeparator(c) ? 0 : run + 1;
    if (run <= kDosNamePartLength) path[stored++] = c;
  }
  path[stored] = '\0';
}

void RenameFile(std::string_view old_name, std::string_view new_name) {
  DosPath old_path{};
  DosPath new_path{};
  MakeDosPath(old_name, old_path);
  MakeDosPath(new_name, new_path);
  if (Calls().rename(old_path.data(), new_path.data(), RENAME_NOREPLACE) == 0) {
    Succeed();
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    FailRename(errno);
    return;
  }
  // A file system or kernel without the flag: a link is refused an existing
  // name as well, and the old name goes only once the new one is there.
  if (Calls().link(old_path.data(), new_path.data()) != 0) {
    FailRename(errno);
    return;
  }
  if (Calls().unlink(old_path.data()) != 0) {
    const int error = errno;
    Calls().unlink(new_path.data());
    FailRename(error);
    return;
  }
  Succeed();
}

void DeleteFile(std::string_view name) {
  DosPath path{};
  MakeDosPath(name, path);
  if (Retrying([&] { return Calls().unlink(path.data()); }) != 0) {
    Fail(errno);
  } else {
    Succeed();
  }
}

}  // namespace cardfile
