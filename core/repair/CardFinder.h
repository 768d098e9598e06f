// Where the cards of a damaged file are: cards are found where appends put
// them, back to back from offset 21 by their body sizes, and where the bytes
// hold no plausible card header the search goes on, first where the last
// card's link leads, then byte by byte. Both passes of the repair walk the
// file through the finder, so both see the same cards.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cardfile/CardFormat.h"
#include "cardfile/CardRepair.h"
#include "cardfile/TimeDate.h"
#include "core/format/LittleEndian.h"
#include "core/repair/BlockWindow.h"

namespace cardfile {

// The card classes stamp every card from the clock, so a stamp that names no
// time of day on no date is no card header of theirs. Inline: both passes
// ask it of every card.
inline bool PlausibleStamp(const DateStamp& stamp) {
  const int month = StampMonth(stamp);
  const int day = StampDay(stamp);
  return month >= 1 && month <= 12 && day >= 1 && stamp.minutes < 24 * 60 &&
         stamp.millis < 60 * 1000 && stamp.millis % 10 == 0;
}

// The fields of a card header that the repair looks at.
struct HeadFields {
  FilePos nxt_infile = 0;
  FilePos prv_infile = 0;
  DateStamp datestamp{};
  std::uint16_t bodysize = 0;
};

// REQUIRES: kCardHeaderSize bytes at bytes.
inline HeadFields DecodeHeadFields(const std::byte* bytes) {
  const std::byte* stamp = bytes + kDateStampOffset;
  return {DecodeSigned32(bytes + kNxtInfileOffset), DecodeSigned32(bytes + kPrvInfileOffset),
          DateStamp{DecodeFixed16(stamp), DecodeFixed16(stamp + 2), DecodeFixed16(stamp + 4)},
          DecodeFixed16(bytes + kBodySizeOffset)};
}

// A card the repair keeps, with its links and body size as the file holds
// them.
struct FoundCard {
  FilePos position = 0;
  std::uint16_t bodysize = 0;       // as it is to be
  std::uint16_t disk_bodysize = 0;  // as the file holds it
  FilePos nxt_infile = 0;
  FilePos prv_infile = 0;
  bool damaged_header = false;
  std::int64_t End() const { return std::int64_t{position} + CardLength(bodysize); }
};

// What a walk of the finder tells, in file order: each card to keep, and
// each stretch of bytes that holds none. Each call answers 0 to go on, or
// the errno value that ends the walk.
template <typename Visitor>
concept FoundCardVisitor = requires(Visitor& visitor, const FoundCard& card,
                                    const RepairCut& bytes) {
  { visitor.Card(card) } -> std::same_as<int>;
  { visitor.Skipped(bytes) } -> std::same_as<int>;
};

// What the header card as it is says of where the cards end.
struct TailOfChain {
  // The file holds TailCard and TailByte.
  bool known = false;
  // The header card describes an empty card file.
  bool empty = false;
  FilePos tail_card = 0;
  FilePos tail_byte = 0;
  // No card at 21 leaves the chain empty, as the header card to be written
  // then says HeadCard 21; when no header card is to be written, the cards
  // further on are only told.
  bool starts_at_head = true;
};

// Reads nothing but through the window, and holds nothing but the card
// before: its memory does not grow with the file.
//
// Once a card is found where the header card's TailCard says, ending at its
// TailByte, no card is taken past that TailByte, sound as the rest of the
// header card may be or not: there lie the cards of appends that did not
// finish (a batch abandoned, a load killed, the cards of a power cut whose
// header card never reached the disk), which must stay none. Where no
// TailByte vouches that way for the cards before it, they are looked for up
// to the end of the file. What lies past the last card taken is one
// stretch, past TailByte.
class CardFinder final {
 public:
  CardFinder(BlockWindow& window, const TailOfChain& tail)
      : window_(window), length_(window.length()), end_(window.length()), tail_(tail) {
    // An empty file's cards are all past TailByte.
    if (tail_.empty) length_ = tail_.tail_byte;
  }
  CardFinder(const CardFinder&) = delete;
  CardFinder& operator=(const CardFinder&) = delete;

  // Goes through the file front to back, once. Answers 0, the window's
  // errno value or the visitor's.
  template <FoundCardVisitor Visitor>
  int Walk(Visitor& visitor) {
    Step step;
    for (;;) {
      if (const int error = Next(step); error != 0) return error;
      if (step.kind == Step::kEnd) return 0;
      const int error =
          step.kind == Step::kSkipped ? visitor.Skipped(step.skipped) : visitor.Card(step.card);
      if (error != 0) return error;
      if (step.kind == Step::kCard) {
        if (const int skipped = SkipBackToBack(visitor); skipped != 0) return skipped;
      }
    }
  }

 private:
  struct Step {
    enum Kind { kCard, kSkipped, kEnd } kind = kEnd;
    FoundCard card;
    RepairCut skipped;
  };
  struct Region {
    std::int64_t at;
    std::int64_t end;  // where the next plausible card starts, or the end of the file
  };

  // The next card or stretch, one at a time.
  int Next(Step& step);

  // Passes in one go the cards that follow back to back in the bytes at
  // hand after a card of the same body size, each with a plausible card
  // header, as Next would have found them one by one. Most cards of any
  // file are such. The last one passed is then the card before.
  template <FoundCardVisitor Visitor>
  int SkipBackToBack(Visitor& visitor) {
    if (region_ || !previous_ || previous_->damaged_header ||
        position_ + kCardHeaderSize > length_) {
      return 0;
    }
    std::span<const std::byte> bytes;
    if (const int error = window_.Rest(position_, kCardHeaderSize, bytes); error != 0) {
      return error;
    }
    const std::uint16_t bodysize = previous_->bodysize;
    const std::int64_t card = CardLength(bodysize);
    const std::int64_t limit = std::min(length_, kLargestPos);
    std::int64_t at = position_;
    std::size_t i = 0;
    FoundCard found;
    bool passed = false;
    while (i + kCardHeaderSize <= bytes.size()) {
      const std::byte* h = bytes.data() + i;
      if (DecodeFixed16(h + kBodySizeOffset) != bodysize || at + card > limit) break;
      const HeadFields head = DecodeHeadFields(h);
      if (!PlausibleStamp(head.datestamp)) break;
      found = FoundCard{static_cast<FilePos>(at), bodysize,        bodysize,
                        head.nxt_infile,          head.prv_infile, false};
      if (const int error = visitor.Card(found); error != 0) return error;
      passed = true;
      at += card;
      i += static_cast<std::size_t>(card);
      if (EndsAtTail(found)) break;
    }
    if (passed) {
      previous_ = found;
      position_ = at;
    }
    return 0;
  }

  // Why no card can begin at position; empty when one can.
  int Look(std::int64_t position, HeadFields& header, std::string& why);
  int Plausible(std::int64_t position, bool& plausible, HeadFields& header);
  int NextStart(std::int64_t from, std::int64_t& next);
  int Confirmed(std::int64_t candidate, bool& confirmed);
  int InRegion(Step& step);
  // The bytes from the limit to the end of the file, after a card that ends
  // at the limit.
  int PastLimit(Step& step);
  // Whether card is the header card's TailCard, ending at its TailByte:
  // then no card is taken past it.
  bool EndsAtTail(const FoundCard& card) {
    if (!tail_.known || card.position != tail_.tail_card || card.End() != tail_.tail_byte) {
      return false;
    }
    length_ = std::min(length_, std::int64_t{tail_.tail_byte});
    return true;
  }
  int VouchedLength(const Region& region, const HeadFields& header, std::int64_t& length);
  void Keep(Step& step, std::int64_t position, const HeadFields& header, std::uint16_t bodysize,
            bool damaged);

  BlockWindow& window_;
  std::int64_t length_;  // no card is taken past it
  std::int64_t end_;     // of the file
  TailOfChain tail_;
  std::int64_t position_ = kHeaderCardSize;
  std::optional<Region> region_;
  std::optional<FoundCard> previous_;
};

}  // namespace cardfile
