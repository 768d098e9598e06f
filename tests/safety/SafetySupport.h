// What the safety tests share besides the common support: the cards a
// program holds, and a count of texts that must each be seen once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cardfile/FloorCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"

namespace cardfile::testsupport {

// A floor, a room and a message card, each made by New, as the program
// holds them.
struct CardSet {
  CardSet();
  std::unique_ptr<FloorCard> floor;
  std::unique_ptr<RoomCard> room;
  std::unique_ptr<MessageCard> msg;
};

// Empty when seen holds every expected text exactly once and nothing else;
// otherwise a list of what is missing and what is extra.
std::string ExactlyOnce(std::vector<std::string> seen, std::vector<std::string> expected);

}  // namespace cardfile::testsupport
