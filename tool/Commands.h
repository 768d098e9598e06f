// The table of `cardfile`'s commands: each row holds a command's name, its
// help, its options and its handler. `cardfile --help`, `cardfile help
// COMMAND`, the parsing of the arguments and the tests of the manual page and
// of the completion all read it, so a new command is one row and its handler.
#pragma once

#include <cstddef>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool/Progress.h"

namespace cardfile::tool {

// An option: an option's name means the same, and takes a value or not, in
// every command that has it.
struct CommandOption {
  std::string_view name = {};   // "--json"
  std::string_view alias = {};  // a one-letter form, "-h"; empty when there is none
  std::string_view value = {};  // what its value is called ("N", given as --name N or
                                // --name=N); empty for an option without one
  std::string_view help = {};   // its lines in the help, parted by '\n'
};

struct Command;

// What a handler is given: the words after the command's name and the
// options that came with it.
struct CommandCall {
  const Command& command;
  std::span<const std::string_view> operands;
  // The options given, by name (an alias given as its option's name), each
  // with its value, in the order given.
  std::vector<std::pair<std::string_view, std::string_view>> options = {};
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  const ProgressOptions& progress;

  bool Has(std::string_view option) const;
  // The value given last for option; none when it was not given.
  std::optional<std::string_view> Value(std::string_view option) const;
  // Says on err what is wrong with the arguments, after the command's name,
  // with its usage; answers kExitTrouble.
  int Refuse(std::string_view message) const;
};

// Answers the exit status; RunTool then flushes out, and a failure to write
// it is the status.
using CommandHandler = int (*)(const CommandCall& call);

struct Command {
  std::string_view name = {};
  std::string_view brief = {};     // its line in `cardfile --help`
  std::string_view operands = {};  // its usage after the options: "FILE..."
  // How many operands it takes. Fewer than at_least is "missing FILE"; more
  // than at_most is the text too_many.
  std::size_t at_least = 1;
  std::size_t at_most = std::numeric_limits<std::size_t>::max();
  std::string_view too_many = {};
  std::string_view summary = {};                // what it does, after its usage
  std::string_view details = {};                // the rest, before its options; may be empty
  std::span<const CommandOption> options = {};  // its own: -h and --help come with every one
  std::string_view exit_status = {};  // the last of its help; empty: it ends at the summary
  CommandHandler run = nullptr;
  // The handler hands its output over itself and tells what a failure to
  // write it means: follow ends as SIGPIPE ends it when its reader goes away.
  bool writes_itself = false;
};

// Every command, in the order `cardfile --help` lists them.
std::span<const Command> Commands();
// The options of the tool itself, taken with every command; "--" among them
// for the help, though it is no option.
std::span<const CommandOption> ToolOptions();

const Command* FindCommand(std::string_view name);
// The option of that name or alias, wherever it is in the table.
const CommandOption* FindOption(std::string_view name);
// Whether option is one of the tool's, which every command takes.
bool IsToolOption(const CommandOption& option);
// Whether command takes option, as its own or as one of the tool's.
bool Takes(const Command& command, const CommandOption& option);

// "cardfile dump [--json] FILE...".
std::string Usage(const Command& command);
void WriteToolHelp(std::ostream& out);
void WriteCommandHelp(const Command& command, std::ostream& out);

// The command a mistyped name was most likely meant as: the nearest by
// edit distance (a letter added, dropped, changed, or two next to each other
// swapped), when at most 2 edits away; the first in the table of those as
// near. None when no command is that near.
std::optional<std::string_view> NearestCommand(std::string_view typed);
// "unknown command 'chek'; did you mean 'check'?", the question only when
// a command is near.
std::string UnknownCommand(std::string_view typed);

// Says on err what is wrong with the arguments, with the usage of command
// (of the tool without one); answers kExitTrouble.
int UsageError(std::string_view message, std::ostream& err, const Command* command = nullptr);

}  // namespace cardfile::tool
