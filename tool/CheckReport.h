// `cardfile check FILE`: every problem and note of the check as
// "FILE: offset N: ...", one per line, then the verdict.
#pragma once

#include <ostream>

#include "cardfile/CardReader.h"
#include "tool/Progress.h"

namespace cardfile::tool {

// Writes the report to out. Answers whether the file is sound, or the read
// that failed; out then holds nothing of the report, unless its findings had
// grown past a block: those go out as they come, so memory stays small.
Result<bool> CheckReport(CardReader& reader, std::ostream& out, Progress& progress);

}  // namespace cardfile::tool
