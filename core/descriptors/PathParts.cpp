#include "core/descriptors/PathParts.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace cardfile {

std::string_view DirectoryPrefix(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string DirectoryName(std::string_view path) {
  const std::string_view prefix = DirectoryPrefix(path);
  if (prefix.empty()) return ".";
  if (prefix == "/") return "/";
  return std::string(prefix.substr(0, prefix.size() - 1));
}

std::string HiddenName() {
  static unsigned counter = 0;
  // Only a seed, so it takes the clock and the process number past the
  // system-call table: neither fails in a way a caller could see.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto seed = static_cast<unsigned>(getpid()) * 2654435761u ^
                    static_cast<unsigned>(now.tv_nsec) ^ (++counter * 40503u);
  char name[kHiddenNameLength + 1];
  std::snprintf(name, sizeof name, ".%08X.tmp", seed);
  return name;
}

}  // namespace cardfile
