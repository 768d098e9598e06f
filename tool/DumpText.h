// `cardfile dump FILE`: the header card, then every card in chain order, then
// where and why the walk ended, as lines of text.
#pragma once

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

}  // namespace cardfile::tool
