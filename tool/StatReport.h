// `cardfile stat`: what a user wants to know of a card file first, as text
// or as one JSON object.
#pragma once

#include <ostream>

#include "cardfile/CardReader.h"
#include "cardfile/Result.h"

namespace cardfile::tool {

// Walks the chain and checks the file; answers whether it is sound.
Result<bool> StatReport(CardReader& reader, bool json, std::ostream& out);

}  // namespace cardfile::tool
