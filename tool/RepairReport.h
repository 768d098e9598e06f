// `cardfile repair [--dry-run] [--no-backup] FILE...`: what the repair kept
// and cut, each with its offset, the fields it changed, then the verdict,
// every line starting with the file's name.
#pragma once

#include <ostream>

#include "cardfile/CardRepair.h"

namespace cardfile::tool {

// Writes the report of a repair of the file named name to out; answers the
// exit status.
int RepairReportOf(std::string_view name, const RepairReport& report, bool dry_run,
                   std::ostream& out);

}  // namespace cardfile::tool
