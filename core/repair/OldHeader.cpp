/*
 * Decodes whatever part of a header card a damaged file still has, and works out the one to put in
 * its place. Pos and Byte answer only for fields that lie wholly within present. Describing builds
 * the new record from the cards found, and HeaderChanges compares it with the old bytes field by
 * field.
 */
#include "core/repair/OldHeader.h"

#include <algorithm>

#include "core/format/LittleEndian.h"

namespace cardfile {

std::optional<std::int64_t> OldHeader::Pos(FilePos offset) const {
  if (!Holds(offset, kPosSize)) return std::nullopt;
  return DecodeSigned32(bytes.data() + offset);
}

std::optional<std::int64_t> OldHeader::Byte(FilePos offset) const {
  if (!Holds(offset, kFileTypeSize)) return std::nullopt;
  return std::to_integer<std::int64_t>(bytes[static_cast<std::size_t>(offset)]);
}

bool OldHeader::LosesNothingToAHeaderCard() const {
  const auto held = bytes.begin() + static_cast<std::ptrdiff_t>(present);
  // With present 0 the range is empty and all_of answers true, so an empty file passes here.
  if (std::all_of(bytes.begin(), held, [](std::byte b) { return b == std::byte{0}; })) {
    return true;
  }
  std::array<std::byte, kPosSize> first_card{};
  EncodeSigned32(first_card.data(), kHeaderCardSize);
  // A file cut inside HeadCard is compared only as far as it goes: with present 2, the bytes 21
  // and 0 are enough.
  const std::size_t head = std::min(present, kPosSize);
  if (std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head),
                 first_card.begin())) {
    return true;
  }
  return Pos(kHeadByteOffset) == kHeaderCardSize;
}

HeaderCardRecord OldHeader::Describing(std::optional<FilePos> first,
                                       const std::optional<FoundCard>& last) const {
  HeaderCardRecord after;
  after.HeadCard = first.value_or(kHeaderCardSize);
  after.HeadByte = static_cast<FilePos>(Pos(kHeadByteOffset).value_or(kHeaderCardSize));
  // With no card found, TailCard and TailByte are both 21; equal values are how PlanAppend knows
  // an empty file.
  after.TailCard = last ? last->position : kHeaderCardSize;
  after.TailByte = last ? static_cast<FilePos>(last->End()) : kHeaderCardSize;
  after.FileType = static_cast<std::uint8_t>(Byte(kFileTypeOffset).value_or(0));
  after.MaxSize = static_cast<FilePos>(Pos(kMaxSizeOffset).value_or(0));
  return after;
}

std::vector<RepairChange> HeaderChanges(const OldHeader& old, const HeaderCardRecord& after) {
  std::vector<RepairChange> changes;
  const auto set = [&](FilePos offset, std::string_view field, std::optional<std::int64_t> from,
                       std::int64_t to) {
    // An absent from differs from any to, so a field cut off is listed even when its new value is
    // 0.
    if (from != to) changes.push_back({offset, field, from, to});
  };
  set(kHeadCardOffset, "HeadCard", old.Pos(kHeadCardOffset), after.HeadCard);
  set(kHeadByteOffset, "HeadByte", old.Pos(kHeadByteOffset), after.HeadByte);
  set(kTailCardOffset, "TailCard", old.Pos(kTailCardOffset), after.TailCard);
  set(kTailByteOffset, "TailByte", old.Pos(kTailByteOffset), after.TailByte);
  set(kFileTypeOffset, "FileType", old.Byte(kFileTypeOffset), after.FileType);
  set(kMaxSizeOffset, "MaxSize", old.Pos(kMaxSizeOffset), after.MaxSize);
  return changes;
}

}  // namespace cardfile
