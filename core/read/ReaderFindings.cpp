/*
 * Turns counts, sizes and card positions into finding texts and file offsets, without reading the
 * file or keeping any state.
 */
#include "core/read/ReaderFindings.h"

#include <utility>

#include "core/format/Plural.h"

namespace cardfile {

std::string Bytes(std::int64_t count) {
  // The count must not be negative: the cast would turn -1 into 2^64 - 1.
  return Plural(static_cast<std::uint64_t>(count), "byte", "bytes");
}

Finding Damage(std::int64_t offset, std::string text) {
  return {offset, FindingClass::kDamage, std::move(text)};
}

Finding HeaderCutOff(std::size_t bytes) {
  return Damage(kHeaderCardStart, "the header card is cut off: " + std::to_string(bytes) +
                                      " of its 21 bytes are in the file");
}

std::string CutOffText(bool header_whole, std::int64_t there, std::int64_t need) {
  // The flag only picks the noun; there and need must already match it.
  return std::string(header_whole ? "the card" : "the card header") +
         " is cut off by the end of the file: " + std::to_string(there) + " of its " +
         std::to_string(need) + " bytes are there";
}

std::string BodySizeText(std::uint16_t bodysize) {
  return "body size " + std::to_string(bodysize) +
         " is neither 21 (message) nor 177 (room or floor)";
}

std::int64_t LinkOffset(const ChainCard& card) {
  // Widened before the addition, so a position near the largest FilePos cannot overflow.
  return std::int64_t{card.position} + kNxtInfileOffset;
}

}  // namespace cardfile
