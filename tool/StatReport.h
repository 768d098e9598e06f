// `cardfile stat`: what a user wants to know of a card file first, as text
// or as one JSON object.
#pragma once

#include <ostream>

#include "cardfile/CardReader.h"
#include "cardfile/Result.h"
#include "tool/CheckReport.h"

namespace cardfile::tool {

// Checks the file, which walks the chain once, and tells what the check
// found on the way; answers the verdict of check.
Result<CheckVerdict> StatReport(CardReader& reader, bool json, std::ostream& out);

}  // namespace cardfile::tool
