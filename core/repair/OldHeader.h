// The header card a damaged file holds, which may be cut off or no header
// card at all, and the one the repair writes in its place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cardfile/CardFormat.h"
#include "cardfile/CardRepair.h"
#include "core/repair/CardFinder.h"

namespace cardfile {

// What the file holds of its header card: all 21 bytes, or fewer when it
// ends before.
struct OldHeader {
  std::array<std::byte, kHeaderCardSize> bytes{};
  std::size_t present = 0;

  // The field at offset, none where the file ends before it.
  std::optional<std::int64_t> Pos(FilePos offset) const;
  std::optional<std::int64_t> Byte(FilePos offset) const;

  // Whether the bytes before offset 21 are a header card's, so that writing
  // one over them loses nothing: HeadCard 21 as far as the file goes,
  // HeadByte 21, or nothing but zeros (an empty file included).
  bool LosesNothingToAHeaderCard() const;

  // The header card that describes the cards found, from first to last;
  // the fields that no card decides stay as they were, where the file holds
  // them.
  HeaderCardRecord Describing(std::optional<FilePos> first,
                              const std::optional<FoundCard>& last) const;

 private:
  bool Holds(FilePos offset, std::size_t width) const {
    return static_cast<std::size_t>(offset) + width <= present;
  }
};

// The fields of after that differ from old, in the order of their offsets.
std::vector<RepairChange> HeaderChanges(const OldHeader& old, const HeaderCardRecord& after);

}  // namespace cardfile
