// The append protocol: how a card of any kind goes onto the tail of a card
// file so that the file is sound at every moment and several processes can
// append to it in turn.
//
//   0. The caller has opened the file with FirstCard::OpenFileForAppend, which
//      waits for the exclusive lock on the header card and holds it until
//      CloseFile: appends by several processes take turns from here on.
//   1. A file whose header card's lock could not be had, or whose header card
//      was not read whole or does not describe the file, or where the card
//      would end past the largest position, gets the card kind's refusal for
//      it and nothing is written.
//   2. The new card's position p is TailByte. Its range is locked without
//      waiting (other programs may check these locks).
//   3. The card is stamped, and its card header and body go to p in one
//      write. Then, under a lock of the previous card's header, p is written
//      into that card's nxt_infile; a link written only in part is put back
//      to 0. The new card lies past TailByte until step 5, so a reader stops
//      in front of it whichever link it sees, and a card whose body is there
//      before the link is as sound as one whose body comes after it.
//   4. Whatever of the card that write did not put on disk goes again field
//      by field, with the diagnostics in the order of the card header's
//      fields, the link and the body's fields; the range is unlocked.
//   5. Only when every byte of the card and the link went to disk is the
//      header card rewritten, in one transfer, with TailCard p and TailByte
//      past the body. Otherwise, or when that transfer fails, the file stays
//      as it was, and the next append takes the space over.
//
// After a failed seek the layer refuses every transfer through the file until
// it is closed, so nothing lands where it was not meant to go, and no
// position that the failed seek answered (-1) reaches the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "cardfile/CardHead.h"
#include "cardfile/Export.h"
#include "cardfile/FileAccess.h"
#include "cardfile/FirstCard.h"
#include "core/FieldIo.h"

namespace cardfile {

// The card kind's diagnostics of step 1, one for each reason.
struct AppendRefusals {
  std::string_view unlocked;  // the header card's lock was refused
  std::string_view damaged;   // the header card does not describe the file
  std::string_view too_far;   // the card would end past the largest position
};

// Appends card at file's tail. body adds the body's fields to the record
// that holds the card header.
// REQUIRES: file was opened with OpenFileForAppend (a file that did not open
// fails every transfer and says so, as the fields' diagnostics).
CARDFILE_INTERNAL_API void AppendCard(CardHeader& card, FirstCard& file, std::uint16_t bodysize,
                                      const AppendRefusals& refusals,
                                      const std::function<void(RecordWriter&)>& body);

}  // namespace cardfile
