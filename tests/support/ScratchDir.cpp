/*
 * Makes and removes scratch directories, and switches the working directory for a scope.
 */
#include "tests/support/ScratchDir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace cardfile::testsupport {

TempDir::TempDir(std::string_view prefix, const std::filesystem::path& parent) {
  // mkdtemp overwrites the six X's in place, so it needs a writable string.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> EntryNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

WorkDir::WorkDir(std::string_view prefix)
    : previous_(std::filesystem::current_path()), dir_(prefix) {
  std::filesystem::current_path(dir_.path());
}

// dir_ is removed only after this body has run, so the process has left the directory by then.
WorkDir::~WorkDir() {
  std::error_code failed;
  std::filesystem::current_path(previous_, failed);
  if (failed) ADD_FAILURE() << "cannot return to " << previous_ << ": " << failed.message();
}

}  // namespace cardfile::testsupport
