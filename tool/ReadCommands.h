// The commands that take FILEs one after another: `cardfile dump`, `check`
// and `stat`, which only read, and `repair`, which mends in place. Each
// answers the highest exit status of its FILEs; "-" is standard input.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "cardfile/CardFollower.h"
#include "cardfile/CardRepair.h"
#include "tool/Progress.h"

namespace cardfile::tool {

// A text dump after another gets an empty line before it. start: where
// the walk starts, a card of the chain or after one (CardReader::CardsFrom),
// for a reader that runs now and then.
int DumpFiles(std::span<const std::string_view> files, bool json, std::ostream& out,
              std::ostream& err, const ProgressOptions& progress,
              const FollowFrom& start = FollowFrom::FirstCard());
// With json, JSON Lines in the dump's style (CheckReport).
int CheckFiles(std::span<const std::string_view> files, bool json, std::ostream& out,
               std::ostream& err, const ProgressOptions& progress);
int StatFiles(std::span<const std::string_view> files, bool json, std::ostream& out,
              std::ostream& err);
// A pipe or standard input cannot be repaired in place. quiet: counts
// instead of a line for each change.
int RepairFiles(std::span<const std::string_view> files, const RepairOptions& repair, bool quiet,
                std::ostream& out, std::ostream& err);

}  // namespace cardfile::tool
