/*
 * Turns the listener's calls into the lists of a RepairReport.
 */
#include "core/repair/ReportCollector.h"

namespace cardfile {

void ReportCollector::Kept(const KeptCards& cards) {
  for (std::uint64_t i = 0; i < cards.count; ++i) {
    // A run is spread into single cards: the one at index i starts i card lengths past the first,
    // so index 0 is at position itself.
    report_.kept.push_back({static_cast<FilePos>(cards.position + static_cast<std::int64_t>(i) *
                                                                      CardLength(cards.bodysize)),
                            cards.bodysize});
  }
}

void ReportCollector::Skipped(const RepairCut& bytes) {
  if (bytes.past_tail) {
    report_.cut = bytes;
  } else {
    report_.gaps.push_back(bytes);
  }
}

}  // namespace cardfile
