/*
 * Makes cards in memory and appends them to a named file through the card classes, picks the texts
 * of one kind out of a chain that was read back, and compares two lists of texts.
 */
#include "SafetySupport.h"

#include <map>
#include <sstream>

#include "cardfile/Objects.h"
#include "tests/support/TextFields.h"

namespace cardfile::testsupport {

CardSet::CardSet() {
  New(floor);
  New(room);
  New(msg);
}

void AppendCard(std::string_view file, CardKind kind, std::string_view text) {
  const CardSet cards;
  SetTextPadded(cards.floor->file_name, file);
  SetTextPadded(cards.room->file_name, file);
  SetTextPadded(cards.room->room_name, text);
  SetTextPadded(cards.msg->bodytext, text);
  if (kind == CardKind::kMessage) {
    cards.room->AddMessage(*cards.msg);
  } else {
    cards.floor->AddRoom(*cards.room);
  }
}

std::vector<std::string> Texts(const CardChain& file, CardKind kind) {
  return kind == CardKind::kMessage ? file.MessageTexts() : file.RoomNames();
}

std::string ExactlyOnce(std::vector<std::string> seen, std::vector<std::string> expected) {
  std::map<std::string, int> count;
  // Expected texts count down and seen ones up, so order does not matter and a match ends at 0;
  // expected once and seen twice gives 1, reported as extra x1.
  for (const auto& text : expected) --count[text];
  for (const auto& text : seen) ++count[text];
  std::ostringstream report;
  for (const auto& [text, balance] : count) {
    if (balance < 0) report << "missing \"" << text << "\" x" << -balance << "; ";
    if (balance > 0) report << "extra \"" << text << "\" x" << balance << "; ";
  }
  return report.str();
}

}  // namespace cardfile::testsupport
