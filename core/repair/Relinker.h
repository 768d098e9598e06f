// Sets each card's links and body size from the cards the finder keeps: the
// chain runs through them in file order, each card's nxt_infile to the one
// after it and its prv_infile to the one before, and a body size is set
// where the card header's is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "cardfile/CardRepair.h"
#include "core/repair/BlockWindow.h"
#include "core/repair/CardFinder.h"

namespace cardfile {

// A visitor of CardFinder::Walk: each card's fields are settled once the
// card after it is known, so the walk holds only the card before.
class Relinker final {
 public:
  // Writes the fields through window when write, tells each change to
  // listener when it is given; with neither it only counts them.
  Relinker(BlockWindow& window, RepairListener* listener, bool write)
      : window_(window), listener_(listener), write_(write) {}
  Relinker(const Relinker&) = delete;
  Relinker& operator=(const Relinker&) = delete;

  // The cards in file order; each answers 0 or the errno value of a write.
  int Card(const FoundCard& card) {
    const int error = have_current_ ? Settle(card.position) : 0;
    before_ = have_current_ ? current_.position : kNoCard;
    current_ = card;
    have_current_ = true;
    return error;
  }
  int Skipped(const RepairCut&) { return 0; }
  // After the last card.
  int Finish() {
    const int error = have_current_ ? Settle(kNoCard) : 0;
    have_current_ = false;
    return error;
  }

  // The fields set, or to be set.
  std::uint64_t changes() const { return changes_; }
  // The last card, until Finish; null before the first.
  const FoundCard* current() const { return have_current_ ? &current_ : nullptr; }

 private:
  // The current card's fields, now that the one after it is known.
  int Settle(FilePos next);
  // The field of width bytes at offset, from what the file holds to what it
  // is to hold; told once it is set.
  int Set(std::int64_t offset, std::string_view field, std::size_t width, std::int64_t from,
          std::int64_t to);
  // Puts to in the width bytes at offset.
  int Write(std::int64_t offset, std::size_t width, std::int64_t to);

  BlockWindow& window_;
  RepairListener* listener_;
  bool write_;
  FilePos before_ = kNoCard;  // the position of the card before the current one
  FoundCard current_;
  bool have_current_ = false;
  std::uint64_t changes_ = 0;
};

// The second pass: the cards of the first, their fields set (in a dry run
// only told). Answers 0 or the errno value of a read or a write.
int Relink(int fd, std::int64_t length, const TailOfChain& tail, RepairListener& listener,
           bool write);

}  // namespace cardfile
