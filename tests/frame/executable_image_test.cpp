// The executable's place in memory, found from the program headers, against
// the linker's own mark of it in this test program.
#include <cstdint>

#include <gtest/gtest.h>

#include "frame/ExecutableImage.h"

extern "C" char __executable_start;  // provided by the linker
extern "C" char _end;                // likewise, past the last byte

namespace cardfile {
namespace {

TEST(ExecutableImage, StartsWhereTheLinkerSaysTheExecutableStarts) {
  EXPECT_EQ(ExecutableStart(), reinterpret_cast<std::uintptr_t>(&__executable_start));
}

TEST(ExecutableImage, HoldsTheProgramsCode) {
  const auto code = reinterpret_cast<std::uintptr_t>(&ExecutableStart);
  EXPECT_GT(code, ExecutableStart());
  EXPECT_LT(code, reinterpret_cast<std::uintptr_t>(&_end));
}

}  // namespace
}  // namespace cardfile
