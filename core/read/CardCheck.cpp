// The check of a card file against the rules of the format, in three steps:
// the header card against the file, the links of every card against the
// card before it, and the chain's end against the header card.
#include <optional>
#include <string>
#include <utility>

#include "cardfile/CardReader.h"
#include "core/read/CardReaderInternal.h"
#include "core/read/ReaderFindings.h"

namespace cardfile {

class CardCheck final {
 public:
  CardCheck(const HeaderSnapshot& snapshot, CardCursor cards,
            const std::function<void(const Finding&)>& report,
            const std::function<void(std::int64_t)>& progress, bool first_damage = false)
      : snapshot_(snapshot),
        cards_(std::move(cards)),
        report_(report),
        progress_(progress),
        first_damage_(first_damage) {
    cards_.bodies_ = false;
  }

  Result<CheckSummary> Run() {
    if (!snapshot_.header_card) {
      Emit(HeaderCutOff(snapshot_.header_bytes));
      return summary_;
    }
    HeaderCard();
    if (Answered()) return summary_;
    Links();
    if (Answered()) return summary_;
    if (cards_.error()) return *cards_.error();
    ChainEnd();
    return summary_;
  }

 private:
  // Of the card before: all that its successor is checked against.
  struct Previous {
    FilePos position;
    BodyKind kind;
    std::int64_t end;
  };

  static constexpr std::uint64_t kCardsPerProgress = 4096;

  // A caller that only asks whether there is damage has its answer.
  bool Answered() const { return first_damage_ && summary_.damage != 0; }

  const HeaderCardRecord& header() const { return *snapshot_.header_card; }

  void Emit(const Finding& finding) {
    ++(finding.kind == FindingClass::kDamage ? summary_.damage : summary_.notes);
    report_(finding);
  }
  void Problem(std::int64_t offset, std::string text) { Emit(Damage(offset, std::move(text))); }

  // The core's rule decides; the words say which part of it the header card
  // breaks.
  void HeaderCard() {
    const HeaderCardRecord& h = header();
    const std::int64_t length = snapshot_.file_length;
    if (DescribesCardFile(h, length)) return;
    const std::string tail_byte = std::to_string(h.TailByte);
    const std::string tail_card = std::to_string(h.TailCard);
    const std::uint64_t before = summary_.damage;
    if (h.HeadCard != kHeaderCardSize) {
      Problem(kHeadCardOffset, "HeadCard is " + std::to_string(h.HeadCard) + ", not 21");
    }
    if (h.TailCard < kHeaderCardSize) {
      Problem(kTailCardOffset, "TailCard " + tail_card + " lies inside the header card");
    } else if (h.TailCard > h.TailByte) {
      Problem(kTailCardOffset, "TailCard " + tail_card + " lies past TailByte " + tail_byte);
    } else if (h.TailCard == h.TailByte && h.TailByte != kHeaderCardSize) {
      Problem(kTailCardOffset, "TailCard equals TailByte " + tail_byte +
                                   ", which only an empty file may have, with both at 21");
    } else if (h.TailCard < h.TailByte && std::int64_t{h.TailCard} + kCardHeaderSize > h.TailByte) {
      Problem(kTailCardOffset, "TailCard " + tail_card +
                                   " leaves no room for a card header below TailByte " + tail_byte);
    }
    if (h.TailByte < kHeaderCardSize) {
      Problem(kTailByteOffset, "TailByte " + tail_byte + " lies inside the header card");
    } else if (h.TailByte > length) {
      Problem(kTailByteOffset,
              "TailByte " + tail_byte + " lies past the end of the file (" + Bytes(length) + ")");
    }
    if (summary_.damage == before) {
      Problem(kHeaderCardStart,
              "the header card does not describe a card file of " + Bytes(length));
    }
  }

  // Walks the chain and holds every card to the one before it: the link that
  // led to it, its prv_infile, its body size and where it ends.
  void Links() {
    std::uint64_t since_progress = 0;
    std::optional<Previous> previous;
    BodyKind first_kind = BodyKind::kOther;  // of the first card of a known kind
    bool mixed = false;
    for (;;) {
      if (Answered()) return;
      // Most cards need no word: those are passed in a tight loop.
      if (previous) {
        const std::uint64_t before = cards_.cards_;
        if (cards_.SkipOrdinary(first_kind)) {
          // Every card passed is whole and of the first kind.
          Tally(first_kind, cards_.cards_ - before);
          const ChainCard& last = cards_.card();
          summary_.last_stamp = last.header.datestamp;
          previous = Previous{last.position, last.kind, last.End()};
          since_progress = kCardsPerProgress;
        }
      }
      if (progress_ && ++since_progress >= kCardsPerProgress) {
        progress_(cards_.card().position);
        since_progress = 0;
      }
      if (!cards_.Next()) break;
      const ChainCard& card = cards_.card();
      Count(card);
      // Nothing forbids it, but one file with both kinds is mostly a message
      // file that is the room file too: worth a word, not damage.
      if (card.HeaderWhole() && card.kind != BodyKind::kOther) {
        if (first_kind == BodyKind::kOther) {
          first_kind = card.kind;
        } else if (card.kind != first_kind && !mixed) {
          mixed = true;
          Emit({card.position, FindingClass::kNote,
                card.kind == BodyKind::kMessage
                    ? "a message card among room or floor cards: the file holds both kinds, as "
                      "a room file does that is also a room's message file"
                    : "a room or floor card among message cards: the file holds both kinds, as "
                      "a room file does that is also a room's message file"});
        }
      }
      if (previous && previous->kind != BodyKind::kOther) LinkFrom(*previous, card);
      if (!card.HeaderWhole()) continue;  // the walk ends here and says so
      OwnFields(previous, card);
      previous = Previous{card.position, card.kind, card.End()};
    }
  }

  void Tally(BodyKind kind, std::uint64_t count) {
    switch (kind) {
      case BodyKind::kMessage:
        summary_.messages += count;
        break;
      case BodyKind::kPlace:
        summary_.places += count;
        break;
      case BodyKind::kOther:
        summary_.others += count;
        break;
    }
  }

  // What the card is, for the summary; the last card's stamp is the one of
  // the card the walk handed out last, none when its card header is cut off.
  void Count(const ChainCard& card) {
    if (!card.Whole()) ++summary_.cut_off;
    if (!card.HeaderWhole()) {
      summary_.last_stamp.reset();
      return;
    }
    Tally(card.kind, 1);
    if (!summary_.first_stamp) summary_.first_stamp = card.header.datestamp;
    summary_.last_stamp = card.header.datestamp;
  }

  // The link of the card before, which should lead to the byte behind it.
  void LinkFrom(const Previous& previous, const ChainCard& card) {
    const std::int64_t end = previous.end;
    const std::int64_t link_at = std::int64_t{previous.position} + kNxtInfileOffset;
    if (card.position < end) {
      Problem(link_at, "nxt_infile " + std::to_string(card.position) +
                           " leads into its own card, which ends at " + std::to_string(end));
    } else if (card.position > end) {
      const std::string gap =
          Bytes(card.position - end) + " behind its card, which ends at " + std::to_string(end);
      // Both links vouch for the two cards being neighbours: the chain is
      // whole, and the bytes between are named by no link. Repair leaves
      // such bytes where they are rather than move the cards after them.
      if (card.HeaderWhole() && card.header.prv_infile == previous.position) {
        Emit({link_at, FindingClass::kNote,
              "nxt_infile " + std::to_string(card.position) + " leads over a gap of " + gap +
                  "; the card there links back, so the chain is whole"});
      } else {
        Problem(link_at, "nxt_infile " + std::to_string(card.position) + " leaves a gap of " + gap);
      }
    }
  }

  // A card's own header: its way back, its body size, and its end.
  void OwnFields(const std::optional<Previous>& previous, const ChainCard& card) {
    const std::int64_t prv_at = std::int64_t{card.position} + kPrvInfileOffset;
    const FilePos prv = card.header.prv_infile;
    if (!previous && prv != kNoCard) {
      Problem(prv_at, "prv_infile of the first card is " + std::to_string(prv) + ", not 0");
    } else if (previous && prv != previous->position) {
      Problem(prv_at, "prv_infile is " + std::to_string(prv) +
                          ", but the card before it in the chain is at " +
                          std::to_string(previous->position));
    }
    if (card.kind == BodyKind::kOther) {
      Problem(std::int64_t{card.position} + kBodySizeOffset, BodySizeText(card.header.bodysize));
    } else if (card.Whole() && card.End() > header().TailByte) {
      Problem(card.position, "the card ends at " + std::to_string(card.End()) + ", past TailByte " +
                                 std::to_string(header().TailByte));
    }
  }

  // Where the walk ended, against TailCard and TailByte, and the bytes past
  // TailByte.
  void ChainEnd() {
    const HeaderCardRecord& h = header();
    const std::string tail_byte = std::to_string(h.TailByte);
    const WalkStop& walk = *cards_.stop();
    summary_.cards = walk.cards;
    summary_.complete = walk.Complete();
    if (walk.end == WalkEnd::kChainEnd || walk.end == WalkEnd::kLinkToTail) {
      const ChainCard& last = cards_.card();
      if (last.position != h.TailCard) {
        Problem(last.position,
                "the chain ends with this card, but TailCard is " + std::to_string(h.TailCard));
      } else if (walk.end == WalkEnd::kLinkToTail) {
        Emit({LinkOffset(last), FindingClass::kNote,
              "nxt_infile leads to TailByte " + tail_byte +
                  ", the link of an append cut off or under way"});
      }
      if (last.kind != BodyKind::kOther && last.End() < h.TailByte) {
        Problem(last.End(), "the chain ends here, before TailByte " + tail_byte);
      }
    } else if (walk.end != WalkEnd::kNoCards && walk.end != WalkEnd::kHeadOutside &&
               !(walk.end == WalkEnd::kPastEnd && walk.cards == 0)) {
      // A HeadCard outside the cards is the header card's problem, found above.
      Emit(*walk.problem);
    }
    if (const std::int64_t past = snapshot_.BytesPastTail(); past != 0) {
      Emit({h.TailByte, FindingClass::kNote,
            Bytes(past) + " past TailByte, left by an append cut off before its end; the next "
                          "append takes them over"});
    }
  }

  const HeaderSnapshot& snapshot_;
  CardCursor cards_;
  const std::function<void(const Finding&)>& report_;
  const std::function<void(std::int64_t)>& progress_;
  bool first_damage_;
  CheckSummary summary_;
};

Result<CheckSummary> CardReader::Check(const std::function<void(const Finding&)>& report) const {
  return Check(report, {});
}

Result<CheckSummary> CardReader::Check(const std::function<void(const Finding&)>& report,
                                       const std::function<void(std::int64_t)>& progress) const {
  return CardCheck(snapshot_, Cards(), report, progress).Run();
}

Result<CheckSummary> CheckToFirstDamage(const CardReader& reader) {
  return CardCheck(
             reader.header(), reader.Cards(), [](const Finding&) {}, {}, true)
      .Run();
}

}  // namespace cardfile
