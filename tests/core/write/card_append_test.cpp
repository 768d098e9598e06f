// The append protocol over a port that records its calls: the steps come in
// their order whatever the port answers, a failure ends what it must and no
// more, and the two kinds of port (one that gives each lock back on its own
// and reports each field, one that holds its cards) get the calls they
// declare.
#include "core/write/CardAppend.h"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardfile {
namespace {

using Calls = std::vector<std::string>;

// The answers a port gives, and its record of the calls.
struct Script {
  bool range_free = true;
  FilePos placed = -2;  // what PlaceCards answers; -2: where it was asked
  // The default -1 matches no count, so no write fails unless a case asks for it.
  int cards_fail = -1;  // the WriteCards that fails, counted from 0
  // Anything below kPosSize stands for a link written in part or not at all.
  std::size_t link_bytes = kPosSize;
  bool rest_whole = true;  // FinishCards
  bool header_whole = true;
  Calls calls{};
  int writes = 0;
};

// Builds the text that the expected lists are compared with: At("PlaceCards", 105) gives
// "PlaceCards 105", and Range adds the length, as in "TryLockRange 105+42".
std::string At(const char* call, FilePos at) {
  return std::string(call) + " " + std::to_string(at);
}
std::string Range(const char* call, FilePos at, std::uint32_t length) {
  return At(call, at) + "+" + std::to_string(length);
}

// The calls every port has.
class ScriptedPort {
 public:
  // The script is held by reference, so the calls are recorded in the test's own case and read
  // there afterwards; the case must outlive its port.
  explicit ScriptedPort(Script& script) : script_(script) {}

  bool TryLockRange(FilePos at, std::uint32_t length) {
    script_.calls.push_back(Range("TryLockRange", at, length));
    return script_.range_free;
  }
  FilePos PlaceCards(FilePos at) {
    script_.calls.push_back(At("PlaceCards", at));
    // An answer of -1 is a real one, a seek that failed, which is why -2 marks the default of
    // answering with the position asked for.
    return script_.placed == -2 ? at : script_.placed;
  }
  bool WriteCards(const AppendPlan&) {
    script_.calls.push_back("WriteCards");
    // The count goes up with each call, failed or not: cards_fail = 1 lets the first block out and
    // stops the second.
    return script_.writes++ != script_.cards_fail;
  }
  bool TryLockLink(FilePos at) {
    script_.calls.push_back(At("TryLockLink", at));
    return true;
  }
  std::size_t WriteLink(FilePos field, FilePos value) {
    // The value is recorded with the field, so a link that points to the wrong card fails the
    // comparison too.
    script_.calls.push_back(At("WriteLink", field) + " = " + std::to_string(value));
    return script_.link_bytes;
  }
  void ClearLink(FilePos field) { script_.calls.push_back(At("ClearLink", field)); }
  void UnlockRange(FilePos at, std::uint32_t length) {
    script_.calls.push_back(Range("UnlockRange", at, length));
  }
  bool RewriteHeader(const AppendPlan&) {
    script_.calls.push_back("RewriteHeader");
    return script_.header_whole;
  }

 protected:
  Script& script_;
};

// As the card classes' layer: each lock back on its own, each field
// reported, the header card in memory.
class FieldPort final : public ScriptedPort {
 public:
  using ScriptedPort::ScriptedPort;
  // The member's presence is what counts: a port without it gets its link's lock back through
  // UnlockRange, as HoldingPort does.
  void UnlockLink(FilePos at) { script_.calls.push_back(At("UnlockLink", at)); }
  bool FinishCards() {
    script_.calls.push_back("FinishCards");
    return script_.rest_whole;
  }
  void AdvanceTail(const AppendPlan&) { script_.calls.push_back("AdvanceTail"); }
};

// As the writer: the cards held in a block of two cards at most.
class HoldingPort final : public ScriptedPort {
 public:
  using ScriptedPort::ScriptedPort;
  // The block takes 84 bytes. With two cards of 42 held, a third would make 126, so there is no
  // room until the block has been written.
  bool HasRoomFor(std::uint32_t length) const { return held_.size() + length <= 2 * 42; }
  std::span<std::byte> Hold(std::uint32_t length) {
    // An offset and not a pointer, because the resize below may move the buffer; for the same
    // reason a span from an earlier Hold must not be used after this.
    last_ = held_.size();
    held_.resize(held_.size() + length);
    return std::span(held_).subspan(last_);
  }
  // Needs a held card: WriteCards empties held_ but leaves last_ where it was.
  std::span<std::byte> HeldLast() { return std::span(held_).subspan(last_); }
  // Hides the base's function, which is not virtual; it is reached because the append code works
  // on the port's own type. Only a block that went out whole is added to written_, but the held
  // cards are dropped either way.
  bool WriteCards(const AppendPlan& plan) {
    const bool whole = ScriptedPort::WriteCards(plan);
    if (whole) written_.insert(written_.end(), held_.begin(), held_.end());
    held_.clear();
    return whole;
  }
  const std::vector<std::byte>& written() const { return written_; }

 private:
  std::vector<std::byte> held_;
  std::vector<std::byte> written_;
  std::size_t last_ = 0;
};

// These concepts decide which calls a port gets. A member renamed in a port would quietly move it
// to the other kind, so the kinds are fixed at compile time.
static_assert(UnlocksEachLock<FieldPort> && ReportsEachField<FieldPort> &&
              HoldsHeaderCard<FieldPort> && !HoldsCards<FieldPort>);
static_assert(HoldsCards<HoldingPort> && !UnlocksEachLock<HoldingPort> &&
              !ReportsEachField<HoldingPort> && !HoldsHeaderCard<HoldingPort>);

// A file of two cards, the last at 63: the next goes at 105.
constexpr HeaderCardRecord kTwoCards{21, 21, 63, 105, 0, 0};
// The last card's position and the position for the next are equal, which is how a file without
// cards is told from one with some.
constexpr HeaderCardRecord kEmpty{21, 21, 21, 21, 0, 0};

// The script serves both ways: it gives the answers before the run and holds the recorded calls
// after it, so the cases cannot be const.
struct Case {
  const char* what;
  HeaderCardRecord header;
  Script script;
  bool rewrites_after_cut;
  bool appended;
  Calls calls;
};

TEST(CardAppend, TheStepsOfOneCardComeInTheirOrderForAPortThatReportsEachField) {
  // The link of a card lies five bytes into it, so the one at 63 is written at 68. A failed write
  // or link leaves out RewriteHeader, except where rewrites_after_cut asks for it, as in the last
  // case. There the seek's -1 becomes both the link's value and the start of the range given back,
  // though the lock was asked for at 21.
  Case cases[] = {
      {"a card after two",
       kTwoCards,
       {},
       false,
       true,
       {"TryLockRange 105+42", "PlaceCards 105", "WriteCards", "TryLockLink 63",
        "WriteLink 68 = 105", "UnlockLink 63", "FinishCards", "UnlockRange 105+42", "AdvanceTail",
        "RewriteHeader"}},
      {"the first card: no link",
       kEmpty,
       {},
       false,
       true,
       {"TryLockRange 21+42", "PlaceCards 21", "WriteCards", "FinishCards", "UnlockRange 21+42",
        "AdvanceTail", "RewriteHeader"}},
      {"a range that another program holds changes nothing",
       kEmpty,
       {.range_free = false},
       false,
       true,
       {"TryLockRange 21+42", "PlaceCards 21", "WriteCards", "FinishCards", "UnlockRange 21+42",
        "AdvanceTail", "RewriteHeader"}},
      {"half a link is put back to 0, and the header card stays",
       kTwoCards,
       {.link_bytes = 2},
       false,
       false,
       {"TryLockRange 105+42", "PlaceCards 105", "WriteCards", "TryLockLink 63",
        "WriteLink 68 = 105", "ClearLink 68", "UnlockLink 63", "FinishCards", "UnlockRange 105+42",
        "AdvanceTail"}},
      {"cards cut go on through the link for its diagnostic",
       kTwoCards,
       {.cards_fail = 0},
       false,
       false,
       {"TryLockRange 105+42", "PlaceCards 105", "WriteCards", "TryLockLink 63",
        "WriteLink 68 = 105", "UnlockLink 63", "FinishCards", "UnlockRange 105+42", "AdvanceTail"}},
      {"the rest of the fields cut",
       kEmpty,
       {.rest_whole = false},
       false,
       false,
       {"TryLockRange 21+42", "PlaceCards 21", "WriteCards", "FinishCards", "UnlockRange 21+42",
        "AdvanceTail"}},
      {"a file that did not open: every step, for the diagnostics, at the seek's answer",
       kEmpty,
       {.placed = -1, .cards_fail = 0},
       true,
       false,
       {"TryLockRange 21+42", "PlaceCards 21", "WriteCards", "TryLockLink 21", "WriteLink 26 = -1",
        "UnlockLink 21", "FinishCards", "UnlockRange -1+42", "AdvanceTail", "RewriteHeader"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    FieldPort port(c.script);
    AppendPlan plan = PlanAppend(c.header, 42);
    plan.rewrites_after_cut = c.rewrites_after_cut;
    BeginCards(port, plan);
    // Only a note of the port's answer: a lock that was refused does not stop the append, and the
    // same steps follow.
    EXPECT_EQ(plan.range_locked, c.script.range_free);
    EXPECT_EQ(EndCards(port, plan), c.appended);
    EXPECT_EQ(c.script.calls, c.calls);
    // Holds for failed appends and for a refused lock too.
    EXPECT_TRUE(plan.range_unlocked);
  }
}

TEST(CardAppend, APortThatHoldsItsCardsChainsThemAndGivesTheLinksLockBackWithTheRange) {
  // Here length is that of the locked range, not of a card. With 126 bytes from 105 the range ends
  // at 231, so an unlock from the link's card at 63 takes 168; a length of 0 stays 0 although the
  // start moves.
  struct HoldCase {
    const char* what;
    HeaderCardRecord header;
    std::uint32_t length;
    Script script;
    bool appended;
    Calls calls;
  };
  // Three cards of 42 bytes; the port holds two.
  HoldCase cases[] = {
      {"after two cards: the block goes out when the third does not fit",
       kTwoCards,
       0,
       {},
       true,
       {"TryLockRange 105+0", "PlaceCards 105", "WriteCards", "WriteCards", "TryLockLink 63",
        "WriteLink 68 = 105", "UnlockRange 63+0", "RewriteHeader"}},
      {"a range of the cards' length: the unlock reaches from the link to its end",
       kTwoCards,
       126,
       {},
       true,
       {"TryLockRange 105+126", "PlaceCards 105", "WriteCards", "WriteCards", "TryLockLink 63",
        "WriteLink 68 = 105", "UnlockRange 63+168", "RewriteHeader"}},
      {"into an empty file: no link",
       kEmpty,
       0,
       {},
       true,
       {"TryLockRange 21+0", "PlaceCards 21", "WriteCards", "WriteCards", "UnlockRange 21+0",
        "RewriteHeader"}},
      {"a block that does not go out ends the append; its end gives the range back",
       kTwoCards,
       0,
       {.cards_fail = 0},
       false,
       {"TryLockRange 105+0", "PlaceCards 105", "WriteCards", "UnlockRange 105+0"}},
      {"so does the last block, before the link",
       kTwoCards,
       0,
       {.cards_fail = 1},
       false,
       {"TryLockRange 105+0", "PlaceCards 105", "WriteCards", "WriteCards", "UnlockRange 105+0"}},
      {"a link that fails keeps the header card",
       kTwoCards,
       0,
       {.link_bytes = 0},
       false,
       {"TryLockRange 105+0", "PlaceCards 105", "WriteCards", "WriteCards", "TryLockLink 63",
        "WriteLink 68 = 105", "UnlockRange 63+0"}},
  };
  for (HoldCase& c : cases) {
    SCOPED_TRACE(c.what);
    HoldingPort port(c.script);
    AppendPlan plan = PlanAppend(c.header, c.length);
    BeginCards(port, plan);
    CardHeaderRecord head;
    head.bodysize = kMessageBodySize;
    std::vector<FilePos> positions;
    bool added = true;
    for (int card = 0; card < 3 && added; ++card) {
      // Noted before AddCard moves plan.next on. After two cards the positions are 105, 147 and
      // 189.
      positions.push_back(plan.next);
      added = AddCard(port, plan, head, MessageBodyRecord{});
    }
    // When a block fails within AddCard, EndCards is skipped, so neither the link nor the header
    // card is touched and the range is given back by AbandonCards below.
    const bool appended = added && EndCards(port, plan);
    // As a batch ends: the range goes back unless step 4 gave it back.
    AbandonCards(port, plan);
    EXPECT_EQ(appended, c.appended);
    EXPECT_EQ(c.script.calls, c.calls);
    // After a failure written() may hold some of the cards or none, so the chain is checked only
    // for a whole append.
    if (!appended) continue;
    // Back to back, each linked to the one before and the one after, the
    // last ending the chain.
    const std::vector<std::byte>& bytes = port.written();
    // Fatal, because the loop below cuts its spans out of these bytes without looking at the size
    // again.
    ASSERT_EQ(bytes.size(), 3u * 42);
    for (std::size_t card = 0; card < 3; ++card) {
      const CardHeaderRecord written =
          DecodeCardHeader(std::span(bytes).subspan(card * 42).first<kCardHeaderSize>());
      // The first new card points back to the old last card, 63, or to kNoCard in an empty file.
      const FilePos before = c.header.TailCard == c.header.TailByte ? kNoCard : c.header.TailCard;
      EXPECT_EQ(written.prv_infile, card > 0 ? positions[card - 1] : before);
      EXPECT_EQ(written.nxt_infile, card < 2 ? positions[card + 1] : kNoCard);
    }
    EXPECT_EQ(plan.cards, 3u);
    // The plan ends with the header card's new values: after two cards the last card is at 189 and
    // the next would go at 231.
    EXPECT_EQ(plan.after.TailCard, positions[2]);
    EXPECT_EQ(plan.after.TailByte, positions[2] + 42);
  }
}

TEST(CardAppend, AHeaderCardThatFailsPartOfTheWayIsPutBack) {
  // Stands in for the file: it reports a chosen number of bytes as written and notes how many it
  // is asked to put back.
  struct Transfer {
    std::size_t done;
    std::vector<std::size_t> restored;
    std::size_t WriteHeaderCard(const HeaderCardRecord&) { return done; }
    void RestoreHeaderCard(const HeaderCardRecord&, std::size_t bytes) {
      restored.push_back(bytes);
    }
  };
  // Nothing written needs no repair, and a whole header card must stay. Only the 7 bytes in
  // between lead to a restore, one call for exactly those 7.
  for (const std::size_t done : {std::size_t{0}, std::size_t{7}, std::size_t{kHeaderCardSize}}) {
    SCOPED_TRACE(done);
    Transfer transfer{done, {}};
    EXPECT_EQ(RewriteHeaderCard(transfer, kEmpty, kTwoCards), done == kHeaderCardSize);
    EXPECT_EQ(transfer.restored,
              done == 7 ? std::vector<std::size_t>{7} : std::vector<std::size_t>{});
  }
}

}  // namespace
}  // namespace cardfile
