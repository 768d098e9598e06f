// The append protocol: how cards of any kind go onto the tail of a card file
// so that the file is sound at every moment and several processes can append
// to it in turn. Its steps happen here, in their order, over a port that does
// the I/O (AppendPort below, its contract written once there): the card
// classes' port goes through the file access layer with their diagnostics
// (core/classes/LayerAppend.cpp), the writer's (core/write/WriterPort.h)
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
//      programs may check these locks); a refusal does not stop the append
//      (BeginCards).
//   3. The cards go past TailByte, each with its links filled in: the first
//      one's prv_infile is the old TailCard, every later one's the card
//      before it; every nxt_infile but the last is the card after it
//      (ChainCard, AddCard). Then, under a lock of the old TailCard's card
//      header, p is written into its nxt_infile; a link written only in part
//      is put back to 0 (LinkPrevious). The cards lie past TailByte until
//      step 5, so a reader stops in front of them whichever link it sees.
//   4. The range is unlocked (and the link's lock, when the port kept it).
//   5. Only when every byte of the cards and the link went to disk is the
//      header card rewritten, in one transfer, with TailCard the last card
//      and TailByte past it. A transfer that fails part of the way is undone
//      (RewriteHeaderCard). Otherwise the file stays as it was, and the next
//      append takes the space over. Steps 3 to 5: EndCards.
//
// Where the plan asks (the writer above SyncLevel::kNone), a barrier comes
// before step 5: the cards and the link are on the disk before the header
// card that names them, so that a power cut never leaves a header card
// describing cards that are not there; and (SyncLevel::kDurable) a second
// one after it, before the append is reported. The card classes ask for
// none: their calls stay as they always were.
//
// After a failed seek the card classes' layer refuses every transfer through
// the file until it is closed, so nothing lands where it was not meant to go,
// and no position that the failed seek answered (-1) reaches the file.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "cardfile/CardFormat.h"
#include "core/format/PositionMath.h"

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

// Where the cards of one append go, what the steps had, and the header card
// they leave.
struct AppendPlan {
  FilePos first = 0;                // p: the old TailByte, or where the port put the cards
  FilePos previous = kNoCard;       // the old TailCard
  bool linked_to_previous = false;  // false in an empty file: no card to link
  std::uint32_t length = 0;         // of the range; 0: to the end of the file and beyond
  // What steps 2 and 3 had. Only a program that ignores the protocol holds
  // these ranges (the header card's lock keeps every other one away), so a
  // refusal stops nothing.
  bool range_locked = false;
  bool link_locked = false;
  bool range_unlocked = false;  // step 4 is done
  // Step 5 runs even when the cards or the link did not go whole: the card
  // classes on a file that did not open, for the diagnostics it gives.
  bool rewrites_after_cut = false;
  // The barriers around step 5, for a port that syncs (SyncsCards).
  bool sync_cards = false;    // before it
  bool sync_header = false;   // after it
  HeaderCardRecord before{};  // as loaded under the lock
  // Step 3's chain as ChainCard makes it (a port that holds the header card
  // in memory keeps its own: AdvanceTail): the cards so far, where the next
  // one goes, and the header card they leave, with TailCard the card added
  // last and TailByte past it.
  std::uint64_t cards = 0;
  FilePos next = 0;
  HeaderCardRecord after{};
};

// The plan for cards that go at the header card's TailByte, in a range of
// length bytes (0: to the end of the file). The empty file is the one where
// TailCard equals TailByte: its first card has no card before it.
AppendPlan PlanAppend(const HeaderCardRecord& header, std::uint32_t length);

// One card's place and links in step 3.
struct CardLinks {
  FilePos position = 0;
  FilePos prv_infile = kNoCard;  // the old TailCard (none in an empty file), or the card before
  FilePos nxt_infile = kNoCard;  // the card after it, until EndChain ends the chain here
};

// Step 3: the place and links of the next card, of length bytes; TailCard
// and TailByte of plan.after move on with it. Inline: a batch asks it for
// every card.
inline CardLinks ChainCard(AppendPlan& plan, std::uint32_t length) {
  CardLinks links;
  links.position = plan.next;
  if (plan.cards > 0) {
    links.prv_infile = plan.after.TailCard;
  } else if (plan.linked_to_previous) {
    links.prv_infile = plan.previous;
  }
  // Back to back: the next card starts where this one ends.
  plan.next = Advanced(plan.next, length);
  links.nxt_infile = plan.next;
  plan.after.TailCard = links.position;
  plan.after.TailByte = plan.next;
  ++plan.cards;
  return links;
}

// The body of a card of the format: a message, or a room or a floor.
using CardBody = std::variant<MessageBodyRecord, PlaceBodyRecord>;

// A card's bytes into out, which is exactly the card's length: the card
// header of head with the links that ChainCard gave it, and body.
void EncodeCard(const CardHeaderRecord& head, const CardLinks& links, const CardBody& body,
                std::span<std::byte> out);

// Ends the chain at the card whose bytes begin card: its nxt_infile is 0.
void EndChain(std::span<std::byte> card);

// The link of step 3: the port's calls for the old TailCard's card header.
template <typename Port>
concept LinkPort = requires(Port& port, FilePos at) {
  // Locks the card header at at without waiting; answers whether it had it.
  { port.TryLockLink(at) } -> std::same_as<bool>;
  // Writes value into the link field at at; answers the bytes that reached
  // the file.
  { port.WriteLink(at, at) } -> std::same_as<std::size_t>;
  // Puts 0 into the link field at at, over a link written in part.
  { port.ClearLink(at) } -> std::same_as<void>;
};

// A port whose layer gives each lock back on its own, as it was taken (the
// card classes' lock table refuses any other range): the link's lock goes
// back right after the link. Any other port keeps it, and step 4 gives back
// the link's lock and the range in one unlock, from the old TailCard's card
// header to the range's end (the bytes between them, that card's body, are
// locked by nobody).
template <typename Port>
concept UnlocksEachLock = requires(Port& port, FilePos at) {
  { port.UnlockLink(at) } -> std::same_as<void>;
};

// The port: what each step asks of the I/O beneath it.
template <typename Port>
concept AppendPort = LinkPort<Port> &&
    requires(Port& port, const AppendPlan& plan, FilePos at, std::uint32_t length) {
  // Step 2: locks [at, at + length) (length 0: to the end of the file and
  // beyond) without waiting; answers whether it had the range.
  { port.TryLockRange(at, length) } -> std::same_as<bool>;
  // Step 2: the port's cards go from at on; answers where they now go: at,
  // or what a failed seek of the card classes' layer answered. Then no
  // transfer reaches the file, and the steps run on only for the
  // diagnostics they give.
  { port.PlaceCards(at) } -> std::same_as<FilePos>;
  // Step 3: the cards that the port holds (or, for the card classes, makes
  // from the plan) go to their places; answers whether they went whole.
  { port.WriteCards(plan) } -> std::same_as<bool>;
  // Step 4: unlocks [at, at + length).
  { port.UnlockRange(at, length) } -> std::same_as<void>;
  // Step 5: rewrites the header card with TailCard and TailByte as the
  // cards leave them, by RewriteHeaderCard; answers whether it went whole.
  { port.RewriteHeader(plan) } -> std::same_as<bool>;
};

// A port that keeps to what one transfer per field would have done (the
// card classes' layer, core/classes/FieldIo.h): after a failure every step
// runs on, for the diagnostics it gives; and the fields that the first
// transfer of the cards left go one by one after the link, where one call
// per field would have written them. FinishCards writes them and answers
// whether they went whole. Any other port stops when its cards fail.
template <typename Port>
concept ReportsEachField = AppendPort<Port> && requires(Port& port) {
  { port.FinishCards() } -> std::same_as<bool>;
};

// A port that holds the header card in memory (the card classes' FirstCard):
// AdvanceTail moves its TailCard and TailByte on after step 4, whether or
// not step 5 rewrites it.
template <typename Port>
concept HoldsHeaderCard = AppendPort<Port> && requires(Port& port, const AppendPlan& plan) {
  { port.AdvanceTail(plan) } -> std::same_as<void>;
};

// A port that holds the cards' bytes until its block is full (the writer):
// room for one more card, the bytes of the card held last, and the room for
// the next card of length bytes, after the ones held.
template <typename Port>
concept HoldsCards = AppendPort<Port> && requires(Port& port, std::uint32_t length) {
  { port.HasRoomFor(length) } -> std::same_as<bool>;
  { port.HeldLast() } -> std::same_as<std::span<std::byte>>;
  { port.Hold(length) } -> std::same_as<std::span<std::byte>>;
};

// A port that can put what it wrote on the disk (the writer): SyncCards
// before step 5, SyncHeader after it; each answers whether the barrier
// held, and keeps its failure.
template <typename Port>
concept SyncsCards = AppendPort<Port> && requires(Port& port) {
  { port.SyncCards() } -> std::same_as<bool>;
  { port.SyncHeader() } -> std::same_as<bool>;
};

// The header card's transfers of step 5.
template <typename Port>
concept HeaderCardTransfer = requires(Port& port, const HeaderCardRecord& record,
                                      std::size_t done) {
  // Writes record in one transfer; answers the bytes that reached the file.
  { port.WriteHeaderCard(record) } -> std::same_as<std::size_t>;
  // Writes the first done bytes of record back.
  { port.RestoreHeaderCard(record, done) } -> std::same_as<void>;
};

// Step 5's transfer. Answers whether the new header card went whole.
template <HeaderCardTransfer Port>
bool RewriteHeaderCard(Port& port, const HeaderCardRecord& before, const HeaderCardRecord& after) {
  const std::size_t done = port.WriteHeaderCard(after);
  if (done == kHeaderCardSize) return true;
  // The part that reached the file goes back to what it was, so the header
  // card still describes the file as it was before.
  if (done > 0) port.RestoreHeaderCard(before, done);
  return false;
}

struct LinkOutcome {
  bool locked = false;  // the card header's lock was had
  bool whole = false;   // the link went whole
};

// Step 3's link: target into the nxt_infile of the card at previous, under a
// lock of its card header.
template <LinkPort Port>
LinkOutcome LinkPrevious(Port& port, FilePos previous, FilePos target) {
  LinkOutcome outcome;
  outcome.locked = port.TryLockLink(previous);
  const FilePos field = Advanced(previous, static_cast<std::uint32_t>(kNxtInfileOffset));
  const std::size_t done = port.WriteLink(field, target);
  // Half a link leads anywhere, backward too: the card it was to name lies
  // past TailByte, so 0 ends the chain where it ended before.
  if (done > 0 && done < kPosSize) port.ClearLink(field);
  if constexpr (UnlocksEachLock<Port>) port.UnlockLink(previous);
  outcome.whole = done == kPosSize;
  return outcome;
}

// Step 2.
template <AppendPort Port>
void BeginCards(Port& port, AppendPlan& plan) {
  plan.range_locked = port.TryLockRange(plan.first, plan.length);
  const FilePos at = port.PlaceCards(plan.first);
  if (at != plan.first) {
    plan.first = at;
    plan.linked_to_previous = plan.previous != at;
  }
  plan.next = plan.first;
}

// Step 3, card by card, for a port that holds the cards: the card of head
// (startflag, datestamp and bodysize; its links are set here) and body goes
// into the port's block, after the block went out when the card would not
// fit, so that the card added last is always held and the chain can end at
// it. False when the block did not go out: then the append ends.
template <HoldsCards Port>
bool AddCard(Port& port, AppendPlan& plan, const CardHeaderRecord& head, const CardBody& body) {
  const std::uint32_t length = std::uint32_t{kCardHeaderSize} + head.bodysize;
  if (!port.HasRoomFor(length) && !port.WriteCards(plan)) return false;
  const CardLinks links = ChainCard(plan, length);
  EncodeCard(head, links, body, port.Hold(length));
  return true;
}

// Steps 3 (what the port has not yet written, and the link) to 5. Answers
// whether the header card now describes the new cards.
template <AppendPort Port>
bool EndCards(Port& port, AppendPlan& plan) {
  if constexpr (HoldsCards<Port>) {
    if (plan.cards > 0) EndChain(port.HeldLast());
  }
  bool whole = port.WriteCards(plan);
  if (!whole && !ReportsEachField<Port>) return false;
  if (plan.linked_to_previous) {
    const LinkOutcome link = LinkPrevious(port, plan.previous, plan.first);
    plan.link_locked = link.locked;
    whole = link.whole && whole;
  }
  if constexpr (ReportsEachField<Port>) whole = port.FinishCards() && whole;
  // Step 4.
  if constexpr (UnlocksEachLock<Port>) {
    port.UnlockRange(plan.first, plan.length);
  } else {
    const FilePos from = plan.linked_to_previous ? plan.previous : plan.first;
    const auto before = static_cast<std::uint32_t>(plan.first - from);
    port.UnlockRange(from, plan.length == 0 ? 0 : plan.length + before);
  }
  plan.range_unlocked = true;
  if constexpr (HoldsHeaderCard<Port>) port.AdvanceTail(plan);
  // Step 5.
  if (!whole && !plan.rewrites_after_cut) return false;
  if constexpr (SyncsCards<Port>) {
    if (plan.sync_cards && !port.SyncCards()) return false;
  }
  if (!port.RewriteHeader(plan) || !whole) return false;
  // The header card describes the cards now, whether or not the barrier
  // after it holds; the port keeps its failure.
  if constexpr (SyncsCards<Port>) {
    if (plan.sync_header) port.SyncHeader();
  }
  return true;
}

// An append that ends before step 4 (a batch abandoned, or whose cards did
// not go out): the range goes back, and the cards written lie past TailByte,
// where the next append takes them over.
template <AppendPort Port>
void AbandonCards(Port& port, AppendPlan& plan) {
  if (plan.range_unlocked) return;
  port.UnlockRange(plan.first, plan.length);
  plan.range_unlocked = true;
}

}  // namespace cardfile
