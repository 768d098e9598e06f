// The append protocol: how cards of any kind go onto the tail of a card file
// so that the file is sound at every moment and several processes can append
// to it in turn. Coded once here, as steps over a port that does the I/O: the
// card classes' port goes through the file access layer with their
// diagnostics (core/classes/LayerAppend.h), the writer's (CardWriter.h)
// through a descriptor, with errors as values.
//
//   0. The appender holds the exclusive lock on the header card and has read
//      the header card and the file's length under it. The card classes take
//      it at FirstCard::OpenFileForAppend and keep it until CloseFile; the
//      writer takes it for one append or one batch.
//   1. A file whose header card's lock could not be had, or whose header card
//      was not read whole or does not describe the file, or where the cards
//      would end past the largest position, is refused and nothing is
//      written (RefusalFor).
//   2. The cards' range from p = TailByte is locked without waiting (other
//      programs may check these locks); a refusal does not stop the append.
//   3. The cards go past TailByte, each with its links filled in: the first
//      one's prv_infile is the old TailCard, every later one's the card
//      before it; every nxt_infile but the last is the card after it. Then,
//      under a lock of the old TailCard's card header, p is written into its
//      nxt_infile; a link written only in part is put back to 0. The cards
//      lie past TailByte until step 5, so a reader stops in front of them
//      whichever link it sees.
//   4. The range is unlocked.
//   5. Only when every byte of the cards and the link went to disk is the
//      header card rewritten, in one transfer, with TailCard the last card
//      and TailByte past it. A transfer that fails part of the way is undone.
//      Otherwise the file stays as it was, and the next append takes the
//      space over.
//
// After a failed seek the layer refuses every transfer through the file until
// it is closed, so nothing lands where it was not meant to go, and no
// position that the failed seek answered (-1) reaches the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>

#include "cardfile/CardFormat.h"

namespace cardfile {

// Why step 1 refuses an append.
enum class AppendRefusal {
  kNone,
  kUnlocked,  // the header card's lock was refused
  kDamaged,   // the header card was not read whole or does not describe the file
  kTooFar,    // the cards would end past the largest position
};

// Step 1 for cards of bytes bytes in all, to go at tail_byte.
inline AppendRefusal RefusalFor(bool locked, bool sound, FilePos tail_byte, std::int64_t bytes) {
  if (!locked) return AppendRefusal::kUnlocked;
  if (!sound) return AppendRefusal::kDamaged;
  if (std::int64_t{tail_byte} + bytes > kLargestPos) return AppendRefusal::kTooFar;
  return AppendRefusal::kNone;
}

// Where the cards of one append go, and the header card they leave.
struct AppendPlan {
  FilePos first = 0;                // p: the old TailByte
  FilePos previous = kNoCard;       // the old TailCard
  bool linked_to_previous = false;  // false in an empty file: no card to link
  std::uint32_t length = 0;         // bytes of all the cards; 0: to the end of the file
  HeaderCardRecord before{};        // as loaded under the lock
  HeaderCardRecord after{};         // TailCard and TailByte moved on
};

// The plan for cards that start at first (the old TailByte) and take length
// bytes in all, the last of them at last. The empty file is the one where
// TailCard equals TailByte: its first card has no card before it.
inline AppendPlan PlanAppend(const HeaderCardRecord& header, FilePos first, std::uint32_t length,
                             FilePos last) {
  AppendPlan plan;
  plan.first = first;
  plan.previous = header.TailCard;
  plan.linked_to_previous = header.TailCard != first;
  plan.length = length;
  plan.before = header;
  plan.after = header;
  plan.after.TailCard = last;
  plan.after.TailByte = static_cast<FilePos>(static_cast<std::uint32_t>(first) + length);
  return plan;
}

// Step 3's link: p into the old TailCard's nxt_infile, under a lock of its
// card header. Port: LockCardHeader(pos), WriteLink(field, value) -> bytes
// that reached the file, ClearLink(field), UnlockCardHeader(pos). Answers
// whether the link went whole.
template <typename Port>
bool LinkPrevious(Port& port, FilePos previous, FilePos target) {
  port.LockCardHeader(previous);
  const FilePos field = static_cast<FilePos>(static_cast<std::uint32_t>(previous) +
                                             static_cast<std::uint32_t>(kNxtInfileOffset));
  const std::size_t done = port.WriteLink(field, target);
  // Half a link leads anywhere, backward too: the card it was to name lies
  // past TailByte, so 0 ends the chain where it ended before.
  if (done > 0 && done < kPosSize) port.ClearLink(field);
  port.UnlockCardHeader(previous);
  return done == kPosSize;
}

// Step 5's transfer. Port: WriteHeaderCard(record) -> bytes that reached the
// file, RestoreHeaderCard(record, bytes): the old record's first bytes
// back. Answers whether the new header card went whole.
template <typename Port>
bool RewriteHeaderCard(Port& port, const HeaderCardRecord& before, const HeaderCardRecord& after) {
  const std::size_t done = port.WriteHeaderCard(after);
  if (done == kHeaderCardSize) return true;
  // The part that reached the file goes back to what it was, so the header
  // card still describes the file as it was before.
  if (done > 0) port.RestoreHeaderCard(before, done);
  return false;
}

// Step 2. Port: LockRange(start, length) -> where the cards now go: start,
// or what a failed seek of the layer answered. Then no transfer reaches the
// file, and the steps run on only for the diagnostics they give.
template <typename Port>
void BeginCards(Port& port, AppendPlan& plan) {
  const FilePos at = port.LockRange(plan.first, plan.length);
  if (at == plan.first) return;
  plan.first = at;
  plan.linked_to_previous = plan.previous != at;
}

// Steps 3 (the link) to 5, once the cards themselves went out, whole or not.
// Port, besides the above: FinishCards() -> whether what the first transfer
// of the cards left went whole after all; UnlockRange(start, length);
// Conclude(plan) -> whether the header card moved on (the card classes keep
// the header card in memory and rewrite it themselves);
// RewritesAfterCut() -> true for a port that runs step 5 even so (the card
// classes on a file that did not open, for its diagnostics).
// Answers whether the header card now describes the new cards.
template <typename Port>
bool EndCards(Port& port, const AppendPlan& plan, bool cards_whole) {
  bool whole = cards_whole;
  if (plan.linked_to_previous) whole = LinkPrevious(port, plan.previous, plan.first) && whole;
  whole = port.FinishCards() && whole;
  port.UnlockRange(plan.first, plan.length);
  if (!whole && !port.RewritesAfterCut()) return false;
  return port.Conclude(plan) && whole;
}

}  // namespace cardfile
