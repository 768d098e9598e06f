// The words and the places of the card file reader's findings, as its walk
// and its check both give them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cardfile/CardReader.h"

namespace cardfile {

// "1 byte", "21 bytes".
std::string Bytes(std::int64_t count);
Finding Damage(std::int64_t offset, std::string text);
Finding HeaderCutOff(std::size_t bytes);
// Where the card's nxt_infile lies in the file.
std::int64_t LinkOffset(const ChainCard& card);

}  // namespace cardfile
