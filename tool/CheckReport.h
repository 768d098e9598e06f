// `cardfile check FILE`: every problem and note of the check as
// "FILE: offset N: ...", one per line, then the verdict.
#pragma once

#include <ostream>
#include <string>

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
// check, stat and dump all ask it first, so that they give one verdict.
bool HasPlausibleHeaderCard(const HeaderSnapshot& snapshot);
// Why a file without one is no card file: "no plausible header card", or
// its length, fewer bytes than a header card's.
std::string NotACardFileReason(const HeaderSnapshot& snapshot);

// The exit status of a verdict: 0, 1 or 3 (for dump, kSound stands for a
// walk that reached the end of the chain, kDamaged for one that stopped
// short).
int ExitStatusOf(CheckVerdict verdict);

// Writes the report to out. Answers the verdict, or the read that failed;
// out then holds nothing of the report, unless its findings had grown past
// a block: those go out as they come, so memory stays small. With json, the
// report is JSON Lines in the dump's style: a "finding" record for each
// problem and note, then the "verdict" record.
Result<CheckVerdict> CheckReport(CardReader& reader, std::ostream& out, Progress& progress,
                                 bool json = false);

}  // namespace cardfile::tool
