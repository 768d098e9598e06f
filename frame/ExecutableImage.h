// Where the running program's executable lies in memory, so that a code
// address can be given as an offset into its image, the same from run to run
// whatever address the loader chose.
#pragma once

#include <cstdint>

namespace cardfile {

// The address of the executable's first byte: what the linker calls
// __executable_start in the executable itself. Found from the program headers
// that the kernel hands every process, so that it is right in a shared
// library too, where the linker's symbol would not be the executable's.
// Async-signal-safe.
std::uintptr_t ExecutableStart();

}  // namespace cardfile
