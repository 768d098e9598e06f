// The command line of `cardfile`: its arguments, parsed and dispatched to
// the row of the table of commands (tool/Commands.h) that they name, and its
// messages.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "cardfile/Result.h"
#include "tool/Commands.h"
#include "tool/ExitStatus.h"
#include "tool/Progress.h"

namespace cardfile::tool {

// Runs the tool on args (the arguments after the program name), opening the
// file itself; answers the exit status. check and dump show how far they
// have come on err as progress allows.
int RunTool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            const ProgressOptions& progress = {});
// The same, with in as standard input (append and load read it).
int RunTool(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
            std::ostream& err, const ProgressOptions& progress = {});

// An option as it stood among the arguments.
struct GivenOption {
  std::string_view text = {};             // as typed, for a message
  const CommandOption* option = nullptr;  // none: no command has it
  std::string_view value = {};
  bool value_missing = false;  // it takes a value, and the arguments ended first
};

struct ParsedArgs {
  std::vector<GivenOption> options = {};
  std::vector<std::string_view> operands = {};  // the command, then its operands
};

using OptionFinder = const CommandOption* (*)(std::string_view name);

// Options may stand anywhere before "--": the first operand is the command,
// the others its operands. An option's name tells whether a value follows
// it (as the next argument, or after '=' in the same one), whatever the
// command, so options can come before the command. find looks an option up:
// the table's FindOption, or a test's own.
ParsedArgs ParseArgs(std::span<const std::string_view> args, OptionFinder find = FindOption);

// Says on err what went wrong, after what out holds; answers kExitTrouble.
int ReportFailure(const Error& error, std::ostream& out, std::ostream& err);

}  // namespace cardfile::tool
