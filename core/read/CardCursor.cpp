// The walk along a card file's chain, card by card.
#include "cardfile/CardReader.h"

#include <algorithm>

#include "core/format/LittleEndian.h"
#include "core/read/CardReaderInternal.h"
#include "core/read/CardSource.h"
#include "core/read/ReaderFindings.h"

namespace cardfile {
namespace {

// How many bytes of a field of width bytes at offset lie below length.
std::size_t BytesBelow(std::int64_t length, std::int64_t offset, std::size_t width) {
  // Worked in 64 bits and clamped, so an offset past the end gives 0 instead of a huge size: with
  // length 50, a 21-byte field at 42 has 8 bytes, one at 60 has none.
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(length - offset, 0, static_cast<std::int64_t>(width)));
}

// Reads the card at position, as far as the first length bytes of the file
// hold it.
int LoadCard(CardSource& source, FilePos position, std::int64_t length, bool decode_body,
             ChainCard& card) {
  // Reset before the first read, so a card whose header fails or is cut off does not keep the kind
  // or body count of the card loaded before it.
  card.position = position;
  card.kind = BodyKind::kOther;
  card.body_bytes = 0;
  std::span<const std::byte> head;
  int error = source.View(position, BytesBelow(length, position, kCardHeaderSize), head);
  card.header_bytes = head.size();
  // A cut-off card header is no read error: 0 goes back with header_bytes below 21, and the caller
  // has to look at the card.
  if (error != 0 || !card.HeaderWhole()) {
    card.header = {};
    card.body = std::monostate{};
    return error;
  }
  DecodeCardHeader(head.first<kCardHeaderSize>(), card.header);
  card.kind = KindOf(card.header.bodysize);
  if (card.kind == BodyKind::kOther) {
    card.body = std::monostate{};  // nothing to decode
    return 0;
  }

  const std::int64_t body_start = std::int64_t{position} + kCardHeaderSize;
  std::span<const std::byte> body;
  error = source.View(body_start, BytesBelow(length, body_start, card.header.bodysize), body);
  card.body_bytes = body.size();
  // The body is viewed even when it is not to be decoded, because body_bytes must still tell how
  // much of the card the file holds.
  if (error != 0 || card.body_bytes < card.header.bodysize || !decode_body) {
    card.body = std::monostate{};
    return error;
  }
  // Into the record the last card left, if it is of the same kind.
  if (card.kind == BodyKind::kMessage) {
    auto* message = std::get_if<MessageBodyRecord>(&card.body);
    // first<> needs a body at least as long as the record. The test above only assures bodysize
    // bytes, so KindOf must name a kind only for a size that fills its record.
    DecodeMessageBody(body.first<kMessageBodySize>(),
                      message != nullptr ? *message : card.body.emplace<MessageBodyRecord>());
  } else {
    auto* place = std::get_if<PlaceBodyRecord>(&card.body);
    DecodePlaceBody(body.first<kPlaceBodySize>(),
                    place != nullptr ? *place : card.body.emplace<PlaceBodyRecord>());
  }
  return 0;
}

}  // namespace

std::int64_t HeaderSnapshot::BytesPastTail() const {
  // A TailByte inside the header card marks no end of the cards, so nothing is counted as past it.
  // With TailByte 240 and a file of 300 bytes the answer is 60.
  if (!header_card) return 0;
  const std::int64_t tail = header_card->TailByte;
  if (tail < kHeaderCardSize || file_length <= tail) return 0;
  return file_length - tail;
}

// These are the same three ends for which Stop records no problem.
bool WalkStop::Complete() const {
  return end == WalkEnd::kNoCards || end == WalkEnd::kChainEnd || end == WalkEnd::kLinkToTail;
}

// Records why the walk ended and answers false, so Next can return the call directly. The texts
// take their offsets from card_, which must still be the card whose link or length ended the walk.
bool CardCursor::Stop(WalkEnd end, FilePos link) {
  WalkStop stop{end, cards_, link, std::nullopt};
  const std::string shown = std::to_string(link);
  const std::int64_t length = snapshot_.file_length;
  const std::string tail_byte =
      snapshot_.header_card ? std::to_string(snapshot_.header_card->TailByte) : std::string();
  // Any end that is not Complete needs a problem set here: CardCheck::ChainEnd dereferences it.
  switch (end) {
    case WalkEnd::kHeaderCutOff:
      stop.problem = HeaderCutOff(snapshot_.header_bytes);
      break;
    case WalkEnd::kHeadOutside:
      stop.problem =
          Damage(kHeadCardOffset, "HeadCard " + shown +
                                      " lies outside the cards, which run from 21 to TailByte " +
                                      tail_byte);
      break;
    case WalkEnd::kBackward:
      stop.problem = Damage(LinkOffset(card_), "nxt_infile " + shown + " leads backward");
      break;
    case WalkEnd::kSelf:
      stop.problem = Damage(LinkOffset(card_), "nxt_infile " + shown + " leads to the card itself");
      break;
    case WalkEnd::kPastTail:
      stop.problem =
          Damage(LinkOffset(card_), "nxt_infile " + shown + " leads past TailByte " + tail_byte);
      break;
    case WalkEnd::kPastEnd:
      stop.problem =
          cards_ == 0
              ? Damage(kHeadCardOffset, "HeadCard " + shown + " lies beyond the end of the file")
              : Damage(LinkOffset(card_), "nxt_infile " + shown +
                                              " leads beyond the end of the file (" +
                                              Bytes(length) + ")");
      break;
    case WalkEnd::kCutOff: {
      // With the card header whole, its body size gives the full length; otherwise only the 21
      // header bytes can be asked for. A message card needs 42 bytes; if the file holds 30 of
      // them, 21 header and 9 body bytes are reported against 42.
      const std::int64_t need =
          card_.HeaderWhole() ? card_.End() - card_.position : kCardHeaderSize;
      stop.problem = Damage(
          card_.position,
          CutOffText(card_.HeaderWhole(),
                     static_cast<std::int64_t>(card_.header_bytes + card_.body_bytes), need));
      break;
    }
    case WalkEnd::kNoCards:
    case WalkEnd::kChainEnd:
    case WalkEnd::kLinkToTail:
      break;
  }
  stop_ = std::move(stop);
  return false;
}

bool CardCursor::Next() {
  // Seek has already loaded and counted this card, so it is handed out without another read or
  // count.
  if (again_) {
    again_ = false;
    return true;
  }
  // A stop or a read error is final: further calls change nothing.
  if (stop_ || error_) return false;
  FilePos position = 0;
  if (!started_) {
    started_ = true;
    if (!snapshot_.header_card) return Stop(WalkEnd::kHeaderCutOff, 0);
    const HeaderCardRecord& header = *snapshot_.header_card;
    switch (FirstStep(header)) {
      case WalkStart::kNoCards:
        return Stop(WalkEnd::kNoCards, header.HeadCard);
      case WalkStart::kHeadOutside:
        return Stop(WalkEnd::kHeadOutside, header.HeadCard);
      case WalkStart::kWalk:
        break;
    }
    link_ = header.HeadCard;
    // HeadCard can pass FirstStep and still lie beyond a file that is shorter than its TailByte
    // says.
    if (header.HeadCard >= snapshot_.file_length) return Stop(WalkEnd::kPastEnd, link_);
    position = header.HeadCard;
  } else {
    // A cut-off card was handed out by the call before, so the caller sees what is left of it; the
    // walk stops only now, with link_ still the link that led there.
    if (!card_.Whole()) return Stop(WalkEnd::kCutOff, link_);
    const FilePos next = card_.header.nxt_infile;
    link_ = next;
    // A link the chain may follow can still lead past the end of a file
    // whose TailByte lies beyond it.
    const bool outside = next >= snapshot_.file_length;
    // The file's end takes precedence over TailByte. With 300 bytes and TailByte 500, links to 400
    // and to 600 both end as kPastEnd; with 700 bytes, the link to 600 ends as kPastTail.
    switch (NextStep(card_.position, next, snapshot_.header_card->TailByte)) {
      case LinkStep::kChainEnd:
        return Stop(WalkEnd::kChainEnd, next);
      case LinkStep::kSelf:
        return Stop(WalkEnd::kSelf, next);
      case LinkStep::kBackward:
        return Stop(WalkEnd::kBackward, next);
      case LinkStep::kToTail:
        return Stop(WalkEnd::kLinkToTail, next);
      case LinkStep::kPastTail:
        return Stop(outside ? WalkEnd::kPastEnd : WalkEnd::kPastTail, next);
      case LinkStep::kFollow:
        if (outside) return Stop(WalkEnd::kPastEnd, next);
        break;
    }
    position = next;
  }
  if (const int error = LoadCard(*source_, position, snapshot_.file_length, bodies_, card_);
      error != 0) {
    // Only error_ is set here, not stop_, so callers must look at error() before they use stop().
    error_ = MakeError(ErrorCode::kCannotRead, name_, error);
    return false;
  }
  ++cards_;
  return true;
}

// Passes a run of whole, adjoining cards of one kind using only bytes the source already holds.
// True means at least one card was passed and card_ is the last of them; false leaves the cursor
// as it was.
bool CardCursor::SkipOrdinary(BodyKind kind, FilePos limit) {
  if (!started_ || stop_ || error_ || !card_.Whole() || kind == BodyKind::kOther) return false;
  // The header card is present here: without one, the first Next would have set stop_.
  const FilePos tail = snapshot_.header_card->TailByte;
  const std::int64_t length = snapshot_.file_length;
  std::int64_t start = 0;
  const std::span<const std::byte> held = source_->Held(start);
  const std::int64_t held_end = start + static_cast<std::int64_t>(held.size());
  FilePos position = card_.position;
  std::int64_t end = card_.End();
  FilePos next = card_.header.nxt_infile;
  std::uint64_t moved = 0;
  // Each test is one that Next or the check makes, and each card passed
  // passes them all: the walk follows its link, and the check finds nothing.
  while (next == end && next <= limit && NextStep(position, next, tail) == LinkStep::kFollow &&
         next < length && next >= start && std::int64_t{next} + kCardHeaderSize <= held_end) {
    // The loop condition has made sure that all 21 header bytes lie in the held bytes, so the
    // fields can be decoded in place.
    const std::byte* head = held.data() + (next - start);
    const std::uint16_t bodysize = DecodeFixed16(head + kBodySizeOffset);
    const std::int64_t card_end = std::int64_t{next} + kCardHeaderSize + bodysize;
    // Leaves before position moves, so the card that fails a test is still ahead and Next loads it
    // in the ordinary way. After a message card at 21, the next at 63 must end at 105 and link
    // back to 21.
    if (KindOf(bodysize) != kind || card_end > held_end || card_end > length || card_end > tail ||
        DecodeSigned32(head + kPrvInfileOffset) != position) {
      break;
    }
    position = next;
    end = card_end;
    next = DecodeSigned32(head + kNxtInfileOffset);
    ++moved;
  }
  if (moved == 0) return false;
  cards_ += moved;
  // The link that led to the last card passed is that card's own position.
  link_ = position;
  // As Next leaves it, the last card decoded; it lies in the bytes at hand.
  LoadCard(*source_, position, length, bodies_, card_);
  return true;
}

CardCursor CursorAccess::Over(CardSource& source, const HeaderSnapshot& snapshot,
                              std::string name) {
  return CardCursor(source, snapshot, std::move(name));
}

// Puts the cursor on the card at position as if Next had just read it, so the walk goes on from
// its nxt_infile and not from HeadCard. An earlier stop_ or error_ is not cleared, so the cursor
// must have neither.
int CursorAccess::ResumeAt(CardCursor& cursor, FilePos position) {
  cursor.started_ = true;
  cursor.again_ = false;
  cursor.cards_ = 0;
  cursor.link_ = position;
  const int error = LoadCard(*cursor.source_, position, cursor.snapshot_.file_length,
                             cursor.bodies_, cursor.card_);
  if (error != 0) cursor.error_ = MakeError(ErrorCode::kCannotRead, cursor.name_, error);
  return error;
}

bool CursorAccess::Seek(CardCursor& cursor, FilePos position, bool again) {
  // The cards passed need no body; the one found gets its own below.
  const bool bodies = cursor.bodies_;
  cursor.bodies_ = false;
  BodyKind kind = BodyKind::kOther;  // of the first card of a known kind
  bool reached = false;
  // Links are followed only forward, so the first card at or past position settles the search.
  // With cards at 21, 63 and 105, seeking 63 succeeds, while seeking 70 ends at 105 and fails.
  while (cursor.Next()) {
    if (cursor.card().position >= position) {
      reached = true;
      break;
    }
    if (kind == BodyKind::kOther) kind = cursor.card().kind;
    // The limit keeps the fast pass from running beyond position, though it may land on it.
    if (cursor.SkipOrdinary(kind, position) && cursor.card().position >= position) {
      reached = true;
      break;
    }
  }
  // Restored before ResumeAt, which loads the card according to this setting.
  cursor.bodies_ = bodies;
  if (!reached || cursor.card().position != position) return false;
  // The card that Next would have read, body and all; the walk goes on from
  // it, or hands it out first.
  if (ResumeAt(cursor, position) != 0) return false;
  cursor.again_ = again;
  // Next does not count a card it hands out again, so that card is counted here; otherwise
  // counting starts with the card after it.
  cursor.cards_ = again ? 1 : 0;
  return true;
}

void CursorAccess::SkipToEnd(CardCursor& cursor) {
  const bool bodies = cursor.bodies_;
  cursor.bodies_ = false;
  BodyKind kind = BodyKind::kOther;
  while (cursor.Next()) {
    if (kind == BodyKind::kOther) kind = cursor.card().kind;
    // The answer does not matter: whether or not cards were passed, Next goes on from card_.
    cursor.SkipOrdinary(kind);
  }
  cursor.bodies_ = bodies;
  // Without a card, or with its header cut off, there is no body to fetch.
  if (cursor.error_ || cursor.cards_ == 0 || !cursor.card_.HeaderWhole()) return;
  // The last card with its body, as the walk read it.
  const int error = LoadCard(*cursor.source_, cursor.card_.position, cursor.snapshot_.file_length,
                             bodies, cursor.card_);
  if (error != 0) cursor.error_ = MakeError(ErrorCode::kCannotRead, cursor.name_, error);
}

}  // namespace cardfile
