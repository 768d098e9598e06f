/*
 * Holds the constant table that ties a command's name to its handler, options and help text, with
 * the lookups and help printers that read it. A handler turns the options of a CommandCall into
 * typed arguments, then calls the function that does the work on the files; its int result is the
 * exit status. Wrong arguments end in UsageError, by way of CommandCall::Refuse inside a handler,
 * so they get the same message form and kExitTrouble. Lookups hand out pointers and views into the
 * table, which stay valid for the whole run. Nothing here changes after start, so the only order
 * that matters is the order of the rows.
 */
#include "tool/Commands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "cardfile/CardRepair.h"
#include "tool/ExitStatus.h"
#include "tool/FollowCommand.h"
#include "tool/ReadCommands.h"
#include "tool/Render.h"
#include "tool/WriteCommands.h"

namespace cardfile::tool {
namespace {

// StartOf reports a refused position through refused, not through its result: an empty result with
// refused still kExitSound just means that no start was asked for, and the dump begins at the
// first card. That is why refused is looked at before start.
int Dump(const CommandCall& call) {
  int refused = kExitSound;
  const std::optional<FollowFrom> start = StartOf(call, refused);
  if (refused != kExitSound) return refused;
  return DumpFiles(call.operands, call.Has("--json"), call.out, call.err, call.progress,
                   start.value_or(FollowFrom::FirstCard()));
}

int Check(const CommandCall& call) {
  return CheckFiles(call.operands, call.Has("--json"), call.out, call.err, call.progress);
}

int Repair(const CommandCall& call) {
  RepairOptions repair;
  repair.dry_run = call.Has("--dry-run");
  // The option is the negative of the field: a backup is made unless --no-backup is given.
  repair.backup = !call.Has("--no-backup");
  return RepairFiles(call.operands, repair, call.Has("--quiet"), call.out, call.err);
}

int Stat(const CommandCall& call) {
  return StatFiles(call.operands, call.Has("--json"), call.out, call.err);
}

// The level of --sync (durable when not given); none, after a refusal of
// its value, which status then holds.
std::optional<SyncLevel> SyncOf(const CommandCall& call, int& status) {
  // Value answers the last --sync given, so '--sync=none --sync=ordered' means ordered, and only
  // that last value is looked up here.
  const std::optional<std::string_view> given = call.Value("--sync");
  if (!given) return SyncLevel::kDurable;
  const std::optional<SyncLevel> level = SyncLevelNamed(*given);
  if (!level) {
    // status is written on this path only. The callers read it just when the result is empty, and
    // then return it as their exit status.
    status =
        call.Refuse("unknown sync level '" + ShownName(*given) + "' (none, ordered or durable)");
  }
  return level;
}

int Create(const CommandCall& call) {
  // A starting value only: SyncOf sets status whenever it answers none, and status is not read
  // otherwise.
  int status = kExitTrouble;
  const std::optional<SyncLevel> sync = SyncOf(call, status);
  if (!sync) return status;
  return CreateFiles(call.operands, *sync, call.out, call.err);
}

int Append(const CommandCall& call) {
  int status = kExitTrouble;
  const std::optional<SyncLevel> sync = SyncOf(call, status);
  if (!sync) return status;
  // The options become one value here, so AppendTexts need not know their spelling. sync can be
  // dereferenced because the empty case has returned above.
  const AppendOptions append{
      .create = call.Has("--create"), .cut = call.Has("--cut"), .sync = *sync};
  // operands[0] relies on the row's at_least, 1 by default: with no operand this would read past
  // the span. With FILE alone, subspan(1) is an empty list of texts, the case in which the command
  // reads standard input.
  return AppendTexts(call.operands[0], call.operands.subspan(1), call.in, append, call.out,
                     call.err);
}

int Load(const CommandCall& call) {
  int status = kExitTrouble;
  const std::optional<SyncLevel> sync = SyncOf(call, status);
  if (!sync) return status;
  // The row's at_least of 1 and at_most of 2 bound the count, so the test for 2 tells whether
  // INPUT was given. Raising at_most without changing this test would make a third operand drop
  // INPUT as well.
  return LoadFile(call.operands[0], call.operands.size() == 2 ? call.operands[1] : "", *sync,
                  call.in, call.out, call.err);
}

// Takes zero or one operand, as its row says. Help that was asked for goes to out with kExitSound;
// a topic that is not in the table is an error and goes to err instead.
int Help(const CommandCall& call) {
  if (call.operands.empty()) {
    WriteToolHelp(call.out);
    return kExitSound;
  }
  const Command* topic = FindCommand(call.operands[0]);
  // The refusal carries the name of the command being run, not of the topic: 'cardfile help chek'
  // gives "cardfile: help: unknown command 'chek'; did you mean 'check'?" and then the usage of
  // help.
  if (topic == nullptr) return call.Refuse(UnknownCommand(call.operands[0]));
  WriteCommandHelp(*topic, call.out);
  return kExitSound;
}

// The option arrays stand at namespace scope because a row's options is a span, which points at
// them without owning them. A '\n' inside a help text starts a new line that WriteOptions indents
// to the help column, so the texts hold no indentation and no final newline.
constexpr CommandOption kDumpOptions[] = {
    {.name = "--json",
     .help = "JSON Lines: one JSON object per line, a header record, a\n"
             "record for each card and an end record for each FILE, each\n"
             "with the \"file\" it belongs to (layout version 2)"},
    {.name = "--from",
     .value = "POSITION",
     .help = "the cards from the one at POSITION on (one FILE)"},
    {.name = "--after",
     .value = "POSITION",
     .help = "the cards after the one at POSITION (one FILE): give\n"
             "the last card seen, to go on where a dump left off"},
};
// --json, --from and --after are in dump's array too, with other help texts. FindOption answers
// dump's entry for them, as its row comes first, so whether such an option takes a value must
// agree in both arrays; the help of follow is still printed from this one.
constexpr CommandOption kFollowOptions[] = {
    {.name = "--json", .help = "JSON Lines: the card records of dump --json"},
    {.name = "--from-start", .help = "every card, from the first on"},
    {.name = "--from",
     .value = "POSITION",
     .help = "the cards from the one at POSITION on (one FILE)"},
    {.name = "--after",
     .value = "POSITION",
     .help = "the cards after the one at POSITION (one FILE):\n"
             "give the last card seen, to go on where it left off"},
    {.name = "--count", .value = "N", .help = "end after N cards"},
    {.name = "--interval",
     .value = "SECONDS",
     .help = "how often to look on a network file system\n"
             "(default 1)"},
};
constexpr CommandOption kCheckOptions[] = {
    {.name = "--json",
     .help = "JSON Lines: a \"finding\" record for each problem and note,\n"
             "then a \"verdict\" record, each with the \"file\" it belongs to"},
};
// The handler asks for these options by the same literal names. A name changed here but not in
// Repair still compiles, and Has then answers false for it.
constexpr CommandOption kRepairOptions[] = {
    {.name = "--dry-run", .help = "print what would change, write nothing"},
    {.name = "--no-backup", .help = "make no copy of FILE first"},
    {.name = "--quiet", .help = "print counts, not a line for each card run and field"},
};
constexpr CommandOption kStatOptions[] = {
    {.name = "--json", .help = "one JSON object per FILE (record \"stat\")"},
};
// What a power cut leaves of what the command wrote (docs/format.md: What a
// power cut leaves).
constexpr CommandOption kSyncOption{.name = "--sync",
                                    .value = "LEVEL",
                                    .help =
                                        "what a power cut leaves: none (FILE may need a repair),\n"
                                        "ordered (FILE stays sound, the last appends may be lost)\n"
                                        "or durable (what was reported done stays; the default)"};
// The shared definition is copied into the arrays of create, append and load, so the three cannot
// come to differ in name, value or help, and SyncOf serves them all.
constexpr CommandOption kCreateOptions[] = {kSyncOption};
constexpr CommandOption kAppendOptions[] = {
    {.name = "--create", .help = "make FILE first when it is missing"},
    {.name = "--cut", .help = "cut a longer text to its first 21 bytes instead"},
    kSyncOption,
};
constexpr CommandOption kLoadOptions[] = {kSyncOption};

// The order of the rows shows: it is the order of the help, it settles which of two equally near
// names is suggested, and it decides whose entry FindOption answers for a shared option. Fields
// left out keep the defaults of Command, so a row without at_least and at_most takes one operand
// or more. Designated initializers must follow the order in which Command declares its fields.
constexpr Command kCommands[] = {
    {.name = "dump",
     .brief = "print the header card and every card in chain order",
     .operands = "FILE...",
     .summary = "Prints the header card of each FILE, then every card in chain order.",
     .details = "The walk stops, and says where, at a link that leads backward, to its own\n"
                "card, past TailByte or beyond the file, and at a card cut off by the end\n"
                "of the file. Texts end at their first NUL; control characters and bytes\n"
                "from 0x7F on are shown as \\xHH.\n",
     .options = kDumpOptions,
     .exit_status = "Exit status: 0 the walk reached the end of the chain, 1 it stopped short,\n"
                    "2 a FILE could not be read or the arguments are wrong, 3 a FILE is not a\n"
                    "card file (as check says: it is not walked then).\n",
     .run = Dump},
    {.name = "follow",
     .brief = "print the cards appended to each FILE as they come",
     .operands = "FILE...",
     .summary = "Waits for the cards that programs append to each FILE and prints each\n"
                "once, in chain order, as dump does, as soon as the chain holds it.",
     .details = "It starts after the last card, unless told otherwise. It reads as dump\n"
                "does, under the shared lock, and never shows bytes past TailByte. A local\n"
                "file tells of each change; a file on a network file system is looked at\n"
                "every --interval. With several FILEs every line names its file. SIGINT,\n"
                "SIGTERM and SIGPIPE end it after a whole line. A FILE that is removed,\n"
                "replaced, written over or damaged gets a message, and the others go on.\n",
     .options = kFollowOptions,
     .exit_status = "Exit status: 0 stopped by a signal or after N cards, 1 a FILE was\n"
                    "damaged, 2 a FILE could not be followed, or the arguments are wrong.\n",
     .run = Follow,
     .writes_itself = true},
    {.name = "check",
     .brief = "say whether each FILE is sound, damaged or no card file",
     .operands = "FILE...",
     .summary = "Verifies each FILE: its header card, both links of every card, the body\n"
                "sizes, and that the chain ends at TailCard, exactly at TailByte.",
     .details = "Prints each problem as \"FILE: offset N: ...\", then one verdict per FILE:\n"
                "\"sound\", \"damaged\" or \"not a card file\" (no plausible header card).\n"
                "Bytes past TailByte that a cut-off append leaves are a note, not damage.\n"
                "The format has no checksum: bytes changed inside a card body are not\n"
                "found.\n",
     .options = kCheckOptions,
     .exit_status = "Exit status: 0 every FILE is sound, 1 one is damaged, 2 one could not be\n"
                    "read or the arguments are wrong, 3 one is not a card file; the highest\n"
                    "of them.\n",
     .run = Check},
    {.name = "repair",
     .brief = "mend a damaged FILE in place",
     .operands = "FILE...",
     .summary = "Mends each damaged FILE in place, keeping the whole cards it finds\n"
                "where they are, and relinking them in file order.",
     .details = "It takes the header card's lock as an append does, never changes a card\n"
                "body and never shortens the file: bytes that hold no card stay, between\n"
                "cards (check notes the gap) or past TailByte. Before the first change\n"
                "it copies FILE, holes kept, to FILE.bak or the first free name of\n"
                "FILE.bak.1, FILE.bak.2, ...; the copy is named only once complete, and a\n"
                "repair cut off at any point is finished by the next.\n",
     .options = kRepairOptions,
     .exit_status = "Exit status: 0 the FILE is sound now, as check says, or was already,\n"
                    "1 nothing could be salvaged (nothing was written), 2 a FILE could not\n"
                    "be read or written, or the arguments are wrong.\n",
     .run = Repair},
    {.name = "stat",
     .brief = "tell what each FILE holds, in short",
     .operands = "FILE...",
     .summary = "Tells of each FILE its cards in the chain by kind, its length, TailByte\n"
                "and the bytes past it, the first and the last card's date stamps, and\n"
                "the verdict of check.",
     .options = kStatOptions,
     .exit_status = "Exit status: 0 every FILE is sound, 1 one is damaged, 2 one could not be\n"
                    "read or the arguments are wrong, 3 one is not a card file, as for check.\n",
     .run = Stat},
    {.name = "create",
     .brief = "make empty card files",
     .operands = "FILE...",
     .summary = "Makes each FILE an empty card file, its 21-byte header card; refuses a\n"
                "name that exists. No other program sees the file half made.",
     .details = "Above --sync=none, each FILE and its name are on the disk when create\n"
                "ends.\n",
     .options = kCreateOptions,
     .exit_status = "Exit status: 0 every FILE was made, 2 one exists or cannot be made.\n",
     .run = Create},
    {.name = "append",
     .brief = "append messages, one a line",
     .operands = "FILE [TEXT...]",
     .summary = "Appends each TEXT, or without TEXTs each line of standard input as it\n"
                "comes, as a message card of its own: readers see FILE grow line by line.",
     .details = "A message holds 21 bytes: a longer text is refused with a message that\n"
                "names it, and the rest go on; so is a text that holds a NUL byte. The\n"
                "line end, LF or CR LF, is not kept.\n",
     .options = kAppendOptions,
     .exit_status = "Exit status: 0 every text was appended, 2 one was refused (the others\n"
                    "were appended), or FILE cannot be opened or written, or is damaged,\n"
                    "or standard input cannot be read (what went in before stays).\n",
     .run = Append},
    {.name = "load",
     .brief = "append the cards of a JSON dump, all or nothing",
     .operands = "FILE [INPUT]",
     .at_most = 2,
     .too_many = "more than FILE and INPUT",
     .summary = "Appends the cards of the JSON Lines that 'cardfile dump --json' writes,\n"
                "read from INPUT (standard input when missing or '-'), to FILE, made when\n"
                "missing, with their date stamps.",
     .details = "All or nothing: every line is read first, into a file without a name,\n"
                "and only then is FILE made or locked, so 'dump --json F | load F' works.\n"
                "A bad line, or a dump cut short before its end record, is named by its\n"
                "number, and FILE keeps the cards it had (a missing FILE stays missing).\n"
                "Loaded into a new FILE, the dump of a sound file gives that file's bytes.\n",
     .options = kLoadOptions,
     .exit_status = "Exit status: 0 loaded, 2 a bad line, or FILE or INPUT cannot be read or\n"
                    "written; nothing of the load is in FILE then.\n",
     .run = Load},
    {.name = "help",
     .brief = "show the help of a command",
     .operands = "[COMMAND]",
     .at_least = 0,
     .at_most = 1,
     .too_many = "one COMMAND at most",
     .summary = "Shows the help of the tool, or of one COMMAND.",
     .run = Help},
};

// FindOption searches these before the options of the commands, and Takes accepts them for any
// command. A command's own option must therefore not reuse one of these names or aliases, or it
// would never be found.
constexpr CommandOption kToolOptions[] = {
    {.name = "--help", .alias = "-h", .help = "show this help, or with a COMMAND that command's"},
    {.name = "--version", .alias = "-V", .help = "show the version and the licence"},
    {.name = "--", .help = "end the options; a FILE may then begin with '-'"},
};
// --help as a command's own help tells it.
constexpr CommandOption kCommandHelpOption{
    .name = "--help", .alias = "-h", .help = "show this help"};

// Ends right after the "Commands:" heading, because WriteToolHelp prints the rows of the table
// next; kToolTail begins with an empty line to part it from the options before it.
constexpr std::string_view kToolHelp =
    "Usage: cardfile COMMAND [OPTION]... FILE...\n"
    "Makes, fills, shows, checks and repairs card files. A FILE of '-' is\n"
    "standard input; options may come before or after the COMMAND.\n"
    "\n"
    "Commands:\n";
constexpr std::string_view kToolTail =
    "\n"
    "Exit status: 0 sound, 1 damaged, 2 trouble (a file that cannot be read or\n"
    "written, wrong arguments), 3 not a card file; the highest of all FILEs.\n"
    "'cardfile help COMMAND' tells more of a command, cardfile(1) all of it.\n";

// Joins alias, name and value name as the help shows them: "-h, --help", or "--count N". Usage
// puts the same label in brackets, so both places spell an option alike.
std::string Label(const CommandOption& option) {
  std::string label;
  if (!option.alias.empty()) label.append(option.alias).append(", ");
  label.append(option.name);
  if (!option.value.empty()) label.append(" ").append(option.value);
  return label;
}

// Each option's label, then its help in a column two spaces right of the
// longest label.
void WriteOptions(std::span<const CommandOption* const> options, std::ostream& out) {
  // The labels are measured in a first pass, since the column must be known before the first line
  // is written. For repair the longest is "--no-backup" with 11 characters, so width becomes 13
  // and "--quiet" (7) is followed by 6 spaces.
  std::size_t width = 0;
  for (const CommandOption* option : options) width = std::max(width, Label(*option).size());
  width += 2;
  for (const CommandOption* option : options) {
    const std::string label = Label(*option);
    // width is at least 2 more than any label's size, so this unsigned subtraction cannot wrap.
    out << "  " << label << std::string(width - label.size(), ' ');
    std::string_view help = option->help;
    // Writes the help up to each '\n', then indents the next line by the two leading spaces plus
    // width. What remains after the last '\n', or the whole text when there is none, is written
    // after the loop.
    for (std::size_t end; (end = help.find('\n')) != std::string_view::npos;) {
      out << help.substr(0, end) << '\n' << std::string(2 + width, ' ');
      help.remove_prefix(end + 1);
    }
    out << help << '\n';
  }
}

// Letters added, dropped, changed, or two next to each other swapped.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: the one before the last, the last and this one.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> last(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  // The row for no letters of a: reaching the first j letters of b takes j additions. before needs
  // no such start, as it is not read until i is 2, when it holds this row.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Reaching an empty b from the first i letters of a means dropping all i.
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three choices in turn: drop a letter of a, add a letter of b, or go on from both one
      // letter shorter, at the cost of 1 when the letters differ and 0 when they are the same.
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + changed});
      // Two neighbours swapped cost one edit on top of the row two back. For "dmup" and "dump", at
      // i = 3 and j = 3, 'u' and 'm' match crosswise, so the cell becomes before[1] + 1 = 0 + 1 =
      // 1, where changing both letters would cost 2. The tests i > 1 and j > 1 keep the indexes in
      // range.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    // Turns the three rows round without copying: last becomes before, row becomes last, and the
    // oldest row is reused, as the next pass overwrites all of it. The two swaps must stay in this
    // order, or the finished row would land in before.
    std::swap(before, last);
    std::swap(last, row);
  }
  // The finished row has just been moved into last. With an empty a the loop never runs, and the
  // answer is b.size() from the starting row.
  return last[b.size()];
}

}  // namespace

// Takes the option's full name, such as "--help": an alias is stored under that name, so asking
// for "-h" would find nothing.
bool CommandCall::Has(std::string_view option) const {
  return std::any_of(options.begin(), options.end(),
                     [option](const auto& given) { return given.first == option; });
}

// Runs through all the options without stopping at a match, so a later one wins: after '--count 5
// --count 3' the answer is 3. An option given with an empty value still answers a value, which
// tells it from one not given.
std::optional<std::string_view> CommandCall::Value(std::string_view option) const {
  std::optional<std::string_view> value;
  for (const auto& [name, given] : options) {
    if (name == option) value = given;
  }
  return value;
}

// Puts the command's name before the message, and UsageError puts the tool's name before that, so
// handlers pass only the bare reason.
int CommandCall::Refuse(std::string_view message) const {
  return UsageError(std::string(command.name) + ": " + std::string(message), err, &command);
}

std::span<const Command> Commands() {
  return kCommands;
}

std::span<const CommandOption> ToolOptions() {
  return kToolOptions;
}

// Matches the whole name exactly, with no abbreviations and with case counting; nullptr when no
// row has it. The pointer leads into the table, so the caller does not own it.
const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

const CommandOption* FindOption(std::string_view name) {
  const auto named = [name](const CommandOption& option) {
    // Most options have no alias, and an empty name would equal their empty alias: without the
    // test for empty(), looking up "" would answer the "--" entry.
    return option.name == name || (!option.alias.empty() && option.alias == name);
  };
  for (const CommandOption& option : kToolOptions) {
    if (named(option)) return &option;
  }
  // The first row that has the option answers for all of them: --json comes back as dump's entry
  // even when it was typed for check. The result therefore does not tell which command the option
  // belongs to; Takes does.
  for (const Command& command : kCommands) {
    for (const CommandOption& option : command.options) {
      if (named(option)) return &option;
    }
  }
  return nullptr;
}

// Compares names, not addresses, so a separate entry with the same name, such as
// kCommandHelpOption, counts too.
bool IsToolOption(const CommandOption& option) {
  return std::any_of(std::begin(kToolOptions), std::end(kToolOptions),
                     [&option](const CommandOption& own) { return own.name == option.name; });
}

// Goes by name because the option usually comes from FindOption, which may answer another
// command's entry. Comparing addresses would refuse --json for check, since the entry found is
// dump's.
bool Takes(const Command& command, const CommandOption& option) {
  return IsToolOption(option) ||
         std::any_of(command.options.begin(), command.options.end(),
                     [&option](const CommandOption& own) { return own.name == option.name; });
}

// Built from the row, so a new option shows up here by itself: create gives "cardfile create
// [--sync LEVEL] FILE...". The tool's own options are left out, though the command takes them.
std::string Usage(const Command& command) {
  std::string usage = "cardfile ";
  usage.append(command.name);
  for (const CommandOption& option : command.options) {
    usage.append(" [").append(Label(option)).append("]");
  }
  if (!command.operands.empty()) usage.append(" ").append(command.operands);
  return usage;
}

void WriteToolHelp(std::ostream& out) {
  out << kToolHelp;
  // The briefs line up two spaces right of the longest name. With names of at most 6 letters,
  // "load" is followed by 6 + 2 - 4 = 4 spaces.
  std::size_t width = 0;
  for (const Command& command : kCommands) width = std::max(width, command.name.size());
  for (const Command& command : kCommands) {
    out << "  " << command.name << std::string(width + 2 - command.name.size(), ' ')
        << command.brief << '\n';
  }
  out << "\nOptions:\n";
  std::vector<const CommandOption*> options;
  for (const CommandOption& option : kToolOptions) options.push_back(&option);
  WriteOptions(options, out);
  out << kToolTail;
}

void WriteCommandHelp(const Command& command, std::ostream& out) {
  // The summary gets its line end here, whereas details and exit_status must bring their own; the
  // '\n' written after details then makes the empty line before the options.
  out << "Usage: " << Usage(command) << '\n' << command.summary << '\n';
  // A row without an exit status ends at its summary, and its details and options are not printed.
  // The row of help is such a one.
  if (command.exit_status.empty()) return;
  out << '\n';
  if (!command.details.empty()) out << command.details << '\n';
  std::vector<const CommandOption*> options;
  for (const CommandOption& option : command.options) options.push_back(&option);
  // Added last, after the command's own options. WriteOptions takes pointers so that this entry
  // can join those of the row without copying any.
  options.push_back(&kCommandHelpOption);
  WriteOptions(options, out);
  out << '\n' << command.exit_status;
}

std::optional<std::string_view> NearestCommand(std::string_view typed) {
  constexpr std::size_t kNear = 2;
  std::optional<std::string_view> nearest;
  // Starting one above the limit lets a single strict comparison do two things: a distance of 3 or
  // more is never taken, and a later name as near as the best does not replace it. "lo" is 2
  // additions from "load" and gets it as a suggestion; "d" gets none, since the shortest names
  // have 4 letters and need at least 3.
  std::size_t best = kNear + 1;
  for (const Command& command : kCommands) {
    const std::size_t distance = EditDistance(typed, command.name);
    if (distance < best) {
      best = distance;
      nearest = command.name;
    }
  }
  return nearest;
}

std::string UnknownCommand(std::string_view typed) {
  std::string message = "unknown command '" + ShownName(typed) + "'";
  if (const auto nearest = NearestCommand(typed)) {
    message += "; did you mean '" + std::string(*nearest) + "'?";
  }
  return message;
}

// Writes to err only and adds the line ends itself, so message comes without one. The status is
// always kExitTrouble, which lets a caller report and leave in one return statement. With a
// command the usage is that of its row and the hint names its help page; without one, both are the
// tool's.
int UsageError(std::string_view message, std::ostream& err, const Command* command) {
  err << "cardfile: " << message << '\n';
  if (command != nullptr) {
    err << "Usage: " << Usage(*command) << '\n'
        << "Try 'cardfile help " << command->name << "' for more information.\n";
  } else {
    err << "Usage: cardfile COMMAND [OPTION]... FILE...\n"
        << "Try 'cardfile --help' for more information.\n";
  }
  return kExitTrouble;
}

}  // namespace cardfile::tool
