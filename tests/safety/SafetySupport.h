// What the safety tests share besides the common support: the cards a
// program holds, and a count of texts that must each be seen once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/CardImage.h"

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

enum class CardKind { kMessage, kRoom };

// Appends one card of the kind to file as the program does: a message
// through a room, a room through a floor, with text as its message or name.
void AppendCard(std::string_view file, CardKind kind, std::string_view text);
// The messages or the room names that file holds, in chain order.
std::vector<std::string> Texts(const CardChain& file, CardKind kind);

// Empty when seen holds every expected text exactly once and nothing else;
// otherwise a list of what is missing and what is extra.
std::string ExactlyOnce(std::vector<std::string> seen, std::vector<std::string> expected);

}  // namespace cardfile::testsupport
