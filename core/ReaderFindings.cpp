/*
 * Builds damage findings, each an offset in the file with its wording, and the pieces of text and
 * position that go into them.
 */
#include "core/ReaderFindings.h"

#include <utility>

#include "core/Plural.h"

namespace cardfile {

std::string Bytes(std::int64_t count) {
  // A negative count would wrap to a huge number here.
  return Plural(static_cast<std::uint64_t>(count), "byte", "bytes");
}

Finding Damage(std::int64_t offset, std::string text) {
  return {offset, FindingClass::kDamage, std::move(text)};
}

Finding HeaderCutOff(std::size_t bytes) {
  return Damage(kHeaderCardStart, "the header card is cut off: " + std::to_string(bytes) +
                                      " of its 21 bytes are in the file");
}

std::int64_t LinkOffset(const ChainCard& card) {
  return std::int64_t{card.position} + kNxtInfileOffset;
}

}  // namespace cardfile
