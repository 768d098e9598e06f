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

 private:
  // The current card's fields, now that the one after it is known.
  int Settle(FilePos next) {
    // Counting goes through every card of the first pass.
    if (!write_ && listener_ == nullptr) {
      changes_ += static_cast<std::uint64_t>(current_.nxt_infile != next) +
                  static_cast<std::uint64_t>(current_.prv_infile != before_) +
                  static_cast<std::uint64_t>(current_.disk_bodysize != current_.bodysize);
      return 0;
    }
    const std::int64_t at = current_.position;
    int error = Set(at + kNxtInfileOffset, "nxt_infile", kPosSize, current_.nxt_infile, next);
    if (error == 0) {
      error = Set(at + kPrvInfileOffset, "prv_infile", kPosSize, current_.prv_infile, before_);
    }
    if (error == 0) {
      error = Set(at + kBodySizeOffset, "bodysize", kBodySizeSize, current_.disk_bodysize,
                  current_.bodysize);
    }
    return error;
  }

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
int Relink(int fd, std::int64_t length, RepairListener& listener, bool write);

}  // namespace cardfile
