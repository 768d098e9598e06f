#include "frame/ExecutableImage.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <limits>

namespace cardfile {

std::uintptr_t ExecutableStart() {
  const auto headers = static_cast<std::uintptr_t>(getauxval(AT_PHDR));
  const auto count = static_cast<std::size_t>(getauxval(AT_PHNUM));
  const auto* header = reinterpret_cast<const ElfW(Phdr)*>(headers);
  // The load bias: where the headers are against where the file puts them.
  // An executable without PT_PHDR is one that is never moved.
  std::uintptr_t bias = 0;
  std::uintptr_t lowest = std::numeric_limits<std::uintptr_t>::max();
  for (std::size_t i = 0; i < count; ++i) {
    if (header[i].p_type == PT_PHDR) bias = headers - header[i].p_vaddr;
    if (header[i].p_type == PT_LOAD && header[i].p_vaddr < lowest) {
      const std::uintptr_t align = header[i].p_align == 0 ? 1 : header[i].p_align;
      lowest = header[i].p_vaddr & ~(align - 1);
    }
  }
  if (lowest == std::numeric_limits<std::uintptr_t>::max()) lowest = 0;
  return bias + lowest;
}

}  // namespace cardfile
