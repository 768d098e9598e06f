// The append protocol: how a card of any kind goes onto the tail of a card
// file so that the file is sound at every moment and several processes can
// append to it in turn.
//
//   0. The caller has opened the file with FirstCard::OpenFileForAppend, which
//      waits for the exclusive lock on the header card and holds it until
//      CloseFile: appends by several processes take turns from here on.
//   1. A file whose header card was not read whole, or does not describe the
//      file, or where the card would end past the largest position, gets the
//      card kind's refusal and nothing is written.
//   2. The new card's position p is TailByte. Its range is locked without
//      waiting (other programs may check these locks).
//   3. CardHeader::SaveHeader stamps the card, writes its card header at p,
//      then, under a lock of the previous card's header, writes p into that
//      card's nxt_infile. The new card lies past TailByte until step 5, so a
//      reader stops in front of it whichever link it sees.
//   4. The body is written behind the card header; the range is unlocked.
//   5. Only when every byte of the card and the link went to disk is the
//      header card rewritten with TailCard p and TailByte past the body.
//      Otherwise the file stays as it was, and the next append takes the
//      space over.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "cardfile/CardHead.h"
#include "cardfile/FileAccess.h"
#include "cardfile/FirstCard.h"

namespace cardfile {

// Appends card at file's tail. write_body writes the body at the current
// position and answers whether it was written whole; refusal is the
// diagnostic of step 1.
// REQUIRES: file was opened with OpenFileForAppend (a file that did not open
// fails every transfer and says so, as the fields' diagnostics).
void AppendCard(CardHeader& card, FirstCard& file, std::uint16_t bodysize, std::string_view refusal,
                const std::function<bool(FileHandle)>& write_body);

}  // namespace cardfile
