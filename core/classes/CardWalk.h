// The walk along a card file's chain, which every listing shares.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "cardfile/CardHead.h"
#include "cardfile/Export.h"
#include "cardfile/FileAccess.h"
#include "cardfile/FirstCard.h"

namespace cardfile {

// Walks the chain of the open file from HeadCard with the work card: load a
// card, show it if it was read whole, go on to the next. Follows links only
// forward and only below the TailByte the walk began with; a link that leads
// back ends the walk with broken_link.
struct CardWalk {
  FirstCard& file;
  CardHeader& work;
  std::uint32_t card_length;
  std::string_view broken_link;
  std::function<void(FileHandle)> load;
  std::function<void()> show;
  std::function<bool(FileHandle)> next;
};
CARDFILE_INTERNAL_API void WalkCards(const CardWalk& walk);

}  // namespace cardfile
