// The command line of `cardfile`: its arguments, its manual, its messages and
// its exit statuses. The commands themselves are DumpText, DumpJson,
// CheckReport, RepairReportOf, StatReport and the writing commands.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string_view>

#include "cardfile/Result.h"
#include "tool/Progress.h"

namespace cardfile::tool {

inline constexpr int kExitSound = 0;
inline constexpr int kExitDamaged = 1;
inline constexpr int kExitTrouble = 2;       // unreadable file or wrong arguments
inline constexpr int kExitNotACardFile = 3;  // check: no plausible header card

// Runs the tool on args (the arguments after the program name), opening the
// file itself; answers the exit status. check and dump show how far they
// have come on err as progress allows.
int RunTool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            const ProgressOptions& progress = {});
// The same, with in as standard input (append and load read it).
int RunTool(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
            std::ostream& err, const ProgressOptions& progress = {});

// Says on err what went wrong, after what out holds; answers kExitTrouble.
int ReportFailure(const Error& error, std::ostream& out, std::ostream& err);

}  // namespace cardfile::tool
