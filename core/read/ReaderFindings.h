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
// "the card header is cut off by the end of the file: 10 of its 21 bytes
// are there", or "the card ..." when its header is whole: the check and the
// repair say it alike.
std::string CutOffText(bool header_whole, std::int64_t there, std::int64_t need);
// "body size 300 is neither 21 (message) nor 177 (room or floor)".
std::string BodySizeText(std::uint16_t bodysize);
// Where the card's nxt_infile lies in the file.
std::int64_t LinkOffset(const ChainCard& card);

}  // namespace cardfile
