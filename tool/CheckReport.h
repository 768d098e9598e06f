// `cardfile check FILE`: every problem and note of the check as
// "FILE: offset N: ...", one per line, then the verdict.
#pragma once

#include <ostream>

#include "cardfile/CardReader.h"
#include "tool/Progress.h"

namespace cardfile::tool {

enum class CheckVerdict {
  kSound,
  kDamaged,
  // No plausible header card: shorter than one, or HeadCard other than 21
  // with a tail that lies outside the file. Such a file was never written as
  // a card file, and its findings would only list its bytes.
  kNotACardFile,
};

// Whether the header card at the start of the file could be a card file's.
bool HasPlausibleHeaderCard(const HeaderSnapshot& snapshot);

// Writes the report to out. Answers the verdict, or the read that failed;
// out then holds nothing of the report, unless its findings had grown past
// a block: those go out as they come, so memory stays small.
Result<CheckVerdict> CheckReport(CardReader& reader, std::ostream& out, Progress& progress);

}  // namespace cardfile::tool
