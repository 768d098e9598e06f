// How much the library moves in one transfer when it goes through a file
// from end to end: the reader's and the repair's reads, the writer's batch,
// the spool of standard input, the backup and the tool's output. One
// megabyte takes a system call for tens of thousands of cards and keeps the
// memory of each of them flat, whatever the size of the file.
#pragma once

#include <cstddef>

namespace cardfile {

inline constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

}  // namespace cardfile
