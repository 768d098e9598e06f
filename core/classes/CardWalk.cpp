/*
 * Runs a listing over a chain by calling its load, show and next in turn. Each link followed leads
 * further into the file but stays below a tail fixed at the start, so the walk ends even in a
 * damaged file.
 */
#include "core/classes/CardWalk.h"

#include "cardfile/CardFormat.h"
#include "cardfile/Console.h"
#include "core/handles/FileAccessInternal.h"

namespace cardfile {

void WalkCards(const CardWalk& walk) {
  FirstCard& file = walk.file;
  if (!file.HeaderLoaded() || FirstStep(file.Fields()) != WalkStart::kWalk) return;
  const FileHandle handle = file.Handle();
  const FilePos tail = file.TailByte;
  FilePos position = file.HeadCard;
  // SeekHandle stores the position reached in its argument; position must keep the card that the
  // next link is compared with.
  FilePos seek = position;
  SeekHandle(handle, kFromStart, seek);
  // Every card the walk loads lies below the TailByte just loaded, so it may
  // read them a block at a time.
  struct ReadingAhead {
    FileHandle handle;
    ~ReadingAhead() { StopReadingAhead(handle); }
  } const reading_ahead{handle};
  ReadAheadBelow(handle, tail);
  for (;;) {
    walk.load(handle);
    if (walk.work.loaded_bytes() != walk.card_length) return;
    walk.show();
    const FilePos next = walk.work.nxt_infile;
    switch (NextStep(position, next, tail)) {
      case LinkStep::kFollow:
        break;
      case LinkStep::kBackward:
      case LinkStep::kSelf:
        WriteDiagnostic(walk.broken_link);
        return;
      case LinkStep::kChainEnd:
      case LinkStep::kToTail:
      case LinkStep::kPastTail:
        return;
    }
    if (!walk.next(handle)) return;
    position = next;
  }
}

}  // namespace cardfile
