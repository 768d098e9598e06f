// `cardfile dump FILE`: the header card, then every card in chain order, then
// where and why the walk ended, as lines of text.
#pragma once

#include <cstddef>
#include <ostream>

#include "cardfile/CardReader.h"
#include "tool/Progress.h"

namespace cardfile::tool {

// Writes the dump to out. Answers whether the walk reached the end of the
// chain, or the read that failed; out then holds the dump as far as it got.
// A file that check calls no card file (HasPlausibleHeaderCard) gets its
// length and check's reason only, and no walk: false.
Result<bool> DumpText(CardReader& reader, std::ostream& out, Progress& progress);
// The same, showing no progress.
Result<bool> DumpText(CardReader& reader, std::ostream& out);
// The same with the cards of a walk of reader's that may start at any card
// of the chain (CardReader::CardsFrom); the end counts the cards shown.
Result<bool> DumpText(CardReader& reader, CardCursor& cards, std::ostream& out, Progress& progress);

// Room for the longest lines of one card: a room whose texts are all
// escapes.
inline constexpr std::size_t kCardLinesRoom = 1024;
// Writes the lines of one card at out, as the dump shows it; answers where
// they end.
char* PutCardLines(const ChainCard& card, char* out);

}  // namespace cardfile::tool
