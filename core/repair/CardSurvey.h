// The repair's first pass: what the file holds, told to the listener as it
// is found (the cards kept, in runs, and the bytes that hold none), and what
// the second pass is to change.
#pragma once

#include <cstdint>
#include <optional>

#include "cardfile/CardFormat.h"
#include "cardfile/CardRepair.h"
#include "core/repair/CardFinder.h"

namespace cardfile {

struct SurveyPlan {
  std::uint64_t cards = 0;
  std::optional<FilePos> first;
  std::optional<FoundCard> last;
  std::int64_t gap_bytes = 0;      // between cards
  std::int64_t cut_bytes = 0;      // past the last card
  std::uint64_t link_changes = 0;  // the cards' fields that the second pass sets
};

// Reads the first length bytes of fd. Answers 0 or the errno value of a
// read.
int Survey(int fd, std::int64_t length, const TailOfChain& tail, RepairListener& listener,
           SurveyPlan& plan);

}  // namespace cardfile
