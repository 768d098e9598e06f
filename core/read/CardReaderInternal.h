// The reader as the library's own units use it: over a file that the caller
// already holds open, and locked as it needs.
#pragma once

#include <string>
#include <string_view>

#include "cardfile/CardReader.h"

namespace cardfile {

// A reader of the regular file open as fd, which it reads but neither locks
// nor closes: the caller holds whatever lock keeps appends out, and keeps fd
// open while the reader lives. name is for the reader's errors.
Result<CardReader> ReaderOverOpenFile(int fd, std::string name);

// The check, without findings, ended at the first damage: its cards count
// the chain only when the file is sound.
Result<CheckSummary> CheckToFirstDamage(const CardReader& reader);

// Walks that do not begin at HeadCard, for CardsFrom and the follower.
class CursorAccess final {
 public:
  // A walk over source against snapshot.
  static CardCursor Over(CardSource& source, const HeaderSnapshot& snapshot, std::string name);
  // Makes the card at position the one the walk holds, read anew, as if
  // Next had just read it: the next Next follows its link. 0 or the errno
  // value, which error() gives too.
  static int ResumeAt(CardCursor& cursor, FilePos position);
  // Walks a cursor that has read nothing onto the card at position, passing
  // the cards before it quickly. True when it found it: the cursor holds it,
  // and hands it out at the next Next when again is true. False when the
  // walk ended first (stop() or error() says how) or passed the position:
  // then the cursor holds the first card past it.
  static bool Seek(CardCursor& cursor, FilePos position, bool again);
  // Walks a cursor that has read nothing to the end of the walk, quickly:
  // then stop() or error() says how it ended, and card() is the last card
  // read, body and all.
  static void SkipToEnd(CardCursor& cursor);
};

// Why a Seek for position found no card there: the read that failed, or
// kNotInChain with where the walk passed the position or ended.
Error NoCardAt(const CardCursor& cursor, FilePos position, std::string_view name);

}  // namespace cardfile
