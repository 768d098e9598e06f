// Arithmetic on file positions that the writers of card files share.
#pragma once

#include <cstdint>

#include "cardfile/CardFormat.h"

namespace cardfile {

// Moves a position on by count. Only an append to a file that did not open,
// with the fields the last file left, can pass the largest position; nothing
// is written then, but the sum must not overflow.
inline FilePos Advanced(FilePos pos, std::uint32_t count) {
  return static_cast<FilePos>(static_cast<std::uint32_t>(pos) + count);
}

}  // namespace cardfile
