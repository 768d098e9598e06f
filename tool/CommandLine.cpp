#include "tool/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cardfile/CardReader.h"
#include "cardfile/CardRepair.h"
#include "tool/BlockWriter.h"
#include "tool/CheckReport.h"
#include "tool/DumpJson.h"
#include "tool/DumpText.h"
#include "tool/Render.h"
#include "tool/RepairReport.h"
#include "tool/StatReport.h"
#include "tool/WriteCommands.h"

#include <iostream>

namespace cardfile::tool {
namespace {

// Each command's one line of usage, the line that says what it does, and
// the rest of its help; `cardfile help COMMAND` and `COMMAND --help` print
// them, cardfile(1) has the whole of it.
struct CommandHelp {
  std::string_view name;
  std::string_view brief;  // for the list of commands
  std::string_view usage;
  std::string_view summary;
  std::string_view details;
};

constexpr CommandHelp kCommands[] = {
    {"dump", "print the header card and every card in chain order",
     "cardfile dump [--json] FILE...",
     "Prints the header card of each FILE, then every card in chain order.",
     "The walk stops, and says where, at a link that leads backward, to its own\n"
     "card, past TailByte or beyond the file, and at a card cut off by the end\n"
     "of the file. Texts end at their first NUL; control characters and bytes\n"
     "from 0x7F on are shown as \\xHH.\n"
     "\n"
     "  --json      JSON Lines: one JSON object per line, a header record, a\n"
     "              record for each card and an end record for each FILE, each\n"
     "              with the \"file\" it belongs to (layout version 2)\n"
     "  -h, --help  show this help\n"
     "\n"
     "Exit status: 0 the walk reached the end of the chain, 1 it stopped short,\n"
     "2 a FILE could not be read or the arguments are wrong.\n"},
    {"check", "say whether each FILE is sound, damaged or no card file", "cardfile check FILE...",
     "Verifies each FILE: its header card, both links of every card, the body\n"
     "sizes, and that the chain ends at TailCard, exactly at TailByte.",
     "Prints each problem as \"FILE: offset N: ...\", then one verdict per FILE:\n"
     "\"sound\", \"damaged\" or \"not a card file\" (no plausible header card).\n"
     "Bytes past TailByte that a cut-off append leaves are a note, not damage.\n"
     "The format has no checksum: bytes changed inside a card body are not\n"
     "found.\n"
     "\n"
     "  -h, --help  show this help\n"
     "\n"
     "Exit status: 0 every FILE is sound, 1 one is damaged, 2 one could not be\n"
     "read or the arguments are wrong, 3 one is not a card file; the highest\n"
     "of them.\n"},
    {"repair", "mend a damaged FILE in place", "cardfile repair [--dry-run] [--no-backup] FILE...",
     "Mends each damaged FILE in place, keeping every card whose bytes are\n"
     "whole where it is, and relinking them in file order.",
     "It takes the header card's lock as an append does, never changes a card\n"
     "body and never shortens the file: bytes that hold no card stay, between\n"
     "cards (check reports the gap) or past TailByte. Before the first change\n"
     "it copies FILE, holes kept, to FILE.bak or the first free name of\n"
     "FILE.bak.1, FILE.bak.2, ...; the copy is named only once complete, and a\n"
     "repair cut off at any point is finished by the next.\n"
     "\n"
     "  --dry-run    print what would change, write nothing\n"
     "  --no-backup  make no copy of FILE first\n"
     "  -h, --help   show this help\n"
     "\n"
     "Exit status: 0 the FILE is sound now (but for gaps it reported between\n"
     "cards), or was already, 1 nothing could be salvaged (nothing was\n"
     "written), 2 a FILE could not be read or written, or the arguments are\n"
     "wrong.\n"},
    {"stat", "tell what each FILE holds, in short", "cardfile stat [--json] FILE...",
     "Tells of each FILE its cards in the chain by kind, its length, TailByte\n"
     "and the bytes past it, the first and the last card's date stamps, and\n"
     "the verdict of check.",
     "  --json      one JSON object per FILE (record \"stat\")\n"
     "  -h, --help  show this help\n"
     "\n"
     "Exit status: 0 every FILE is sound, 1 one is damaged, 2 one could not be\n"
     "read or the arguments are wrong.\n"},
    {"create", "make empty card files", "cardfile create [--sync=LEVEL] FILE...",
     "Makes each FILE an empty card file, its 21-byte header card; refuses a\n"
     "name that exists. No other program sees the file half made.",
     "  --sync=LEVEL  above none, each FILE and its name are on the disk when\n"
     "                create ends (default durable)\n"
     "  -h, --help    show this help\n"
     "\n"
     "Exit status: 0 every FILE was made, 2 one exists or cannot be made.\n"},
    {"append", "append messages, one a line",
     "cardfile append [--create] [--cut] [--sync=LEVEL] FILE [TEXT...]",
     "Appends each TEXT, or without TEXTs each line of standard input as it\n"
     "comes, as a message card of its own: readers see FILE grow line by line.",
     "A message holds 21 bytes: a longer text is refused with a message that\n"
     "names it, and the rest go on; so is a text that holds a NUL byte. The\n"
     "line end is not kept.\n"
     "\n"
     "  --create      make FILE first when it is missing\n"
     "  --cut         cut a longer text to its first 21 bytes instead\n"
     "  --sync=LEVEL  what a power cut leaves of the appends: none (FILE may\n"
     "                need a repair), ordered (FILE stays sound, the last\n"
     "                texts may be lost) or durable (every text appended\n"
     "                stays; the default)\n"
     "  -h, --help    show this help\n"
     "\n"
     "Exit status: 0 every text was appended, 1 one was refused, 2 FILE cannot\n"
     "be opened or written, or is damaged.\n"},
    {"load", "append the cards of a JSON dump, all or nothing",
     "cardfile load [--sync=LEVEL] FILE [INPUT]",
     "Appends the cards of the JSON Lines that 'cardfile dump --json' writes,\n"
     "read from INPUT (standard input when missing or '-'), to FILE, made when\n"
     "missing, with their date stamps.",
     "All or nothing: the cards go past TailByte as they are read, and only\n"
     "after the last line do the link and the header card take them in. A bad\n"
     "line is named by its number, and FILE keeps the cards it had. Loaded\n"
     "into a new FILE, the dump of a sound file gives that file's bytes.\n"
     "\n"
     "  --sync=LEVEL  what a power cut leaves of the load: none (FILE may need\n"
     "                a repair), ordered (FILE stays sound, the load may be\n"
     "                lost) or durable (a load that ended with status 0 stays;\n"
     "                the default)\n"
     "  -h, --help    show this help\n"
     "\n"
     "Exit status: 0 loaded, 2 a bad line, or FILE or INPUT cannot be read or\n"
     "written; nothing of the load is in FILE then.\n"},
    {"help", "show the help of a command", "cardfile help [COMMAND]", "Shows the help of the tool, or of one COMMAND.", ""},
};

// The options and the command they belong to; an empty command: every one.
struct OptionOf {
  std::string_view option;
  std::string_view command;
};
constexpr OptionOf kOptions[] = {
    {"--json", "dump"},     {"--json", "stat"},  {"--dry-run", "repair"}, {"--no-backup", "repair"},
    {"--create", "append"}, {"--cut", "append"}, {"--sync=", "append"},   {"--sync=", "load"},
    {"--sync=", "create"},  {"-h", ""},          {"--help", ""},          {"-V", ""},
    {"--version", ""},
};

// An option that ends in '=' takes a value: the rest of its argument.
bool Names(const OptionOf& known, std::string_view option) {
  if (known.option.ends_with('=')) return option.starts_with(known.option);
  return known.option == option;
}

constexpr std::string_view kSyncOption = "--sync=";

constexpr std::string_view kToolHelp =
    "Usage: cardfile COMMAND [OPTION]... FILE...\n"
    "Makes, fills, shows, checks and repairs card files. A FILE of '-' is\n"
    "standard input; options may come before or after the COMMAND.\n"
    "\n"
    "Commands:\n";
constexpr std::string_view kToolOptions =
    "\n"
    "Options:\n"
    "  -h, --help     show this help, or with a COMMAND that command's\n"
    "  -V, --version  show the version and the licence\n"
    "  --             end the options; a FILE may then begin with '-'\n"
    "\n"
    "Exit status: 0 sound, 1 damaged, 2 trouble (a file that cannot be read or\n"
    "written, wrong arguments), 3 not a card file; the highest of all FILEs.\n"
    "'cardfile help COMMAND' tells more of a command, cardfile(1) all of it.\n";

constexpr std::string_view kVersionTail =
    "Copyright (c) 2026 The cardfile developers\n"
    "Licence: MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

const CommandHelp* FindCommand(std::string_view name) {
  for (const CommandHelp& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void WriteToolHelp(std::ostream& out) {
  out << kToolHelp;
  for (const CommandHelp& command : kCommands) {
    out << "  " << command.name << std::string(8 - command.name.size(), ' ') << command.brief
        << '\n';
  }
  out << kToolOptions;
}

void WriteCommandHelp(const CommandHelp& command, std::ostream& out) {
  out << "Usage: " << command.usage << '\n' << command.summary << '\n';
  if (!command.details.empty()) out << '\n' << command.details;
}

// Answers status, or kExitTrouble when out could not take all it was given,
// with the system's reason when there is one.
int Flushed(int status, std::ostream& out, std::ostream& err) {
  errno = 0;
  out.flush();
  NoteWriteFailure(out);
  if (out) return status;
  err << "cardfile: standard output: write error";
  if (const int reason = WriteFailureReason(); reason != 0) err << ": " << std::strerror(reason);
  err << '\n';
  return kExitTrouble;
}

int UsageError(std::string_view message, std::ostream& err, const CommandHelp* command = nullptr) {
  err << "cardfile: " << message << '\n';
  if (command != nullptr) {
    err << "Usage: " << command->usage << '\n'
        << "Try 'cardfile help " << command->name << "' for more information.\n";
  } else {
    err << "Usage: cardfile COMMAND [OPTION]... FILE...\n"
        << "Try 'cardfile --help' for more information.\n";
  }
  return kExitTrouble;
}

int Failed(const Error& error, std::ostream& out, std::ostream& err) {
  return ReportFailure(error, out, err);
}

int StatOne(bool json, std::string_view file, std::ostream& out, std::ostream& err) {
  Result<CardReader> reader =
      file == "-" ? CardReader::OpenDescriptor(0, file, OtherFiles::kReadToEnd)
                  : CardReader::Open(file, OtherFiles::kReadToEnd);
  if (!reader) return Failed(reader.error(), out, err);
  const Result<bool> sound = StatReport(*reader, json, out);
  if (!sound) return Failed(sound.error(), out, err);
  return *sound ? kExitSound : kExitDamaged;
}

// Runs one command on one file, "-" being standard input. A text dump
// after another gets an empty line before it: dumped says whether one came
// before, and afterwards whether one did.
int RunOnFile(std::string_view command, bool json, std::string_view file, std::ostream& out,
              std::ostream& err, const ProgressOptions& progress, bool& dumped) {
  Result<CardReader> reader =
      file == "-" ? CardReader::OpenDescriptor(0, file, OtherFiles::kReadToEnd)
                  : CardReader::Open(file, OtherFiles::kReadToEnd);
  if (!reader) return Failed(reader.error(), out, err);
  // A dump to the terminal would run through the progress line.
  ProgressOptions shown = progress;
  if (command == "dump" && progress.output_on_terminal) shown.shown = false;
  Progress progress_line(err, shown,
                         std::string("cardfile: ") + (command == "check" ? "checking " : "dumping ") +
                             ShownName(reader->name()),
                         reader->header().file_length);
  Result<bool> done = false;
  if (command == "check") {
    const Result<CheckVerdict> verdict = CheckReport(*reader, out, progress_line);
    progress_line.Clear();
    if (!verdict) return Failed(verdict.error(), out, err);
    switch (*verdict) {
      case CheckVerdict::kSound:
        return kExitSound;
      case CheckVerdict::kDamaged:
        return kExitDamaged;
      case CheckVerdict::kNotACardFile:
        break;
    }
    return kExitNotACardFile;
  }
  if (json) {
    done = DumpJson(*reader, out, progress_line);
  } else {
    if (dumped) out << '\n';
    dumped = true;
    done = DumpText(*reader, out, progress_line);
  }
  progress_line.Clear();
  if (!done) return Failed(done.error(), out, err);
  return *done ? kExitSound : kExitDamaged;
}

// Repairs one file; a pipe or standard input cannot be repaired in place.
int RepairOne(std::string_view file, const RepairOptions& repair, std::ostream& out,
              std::ostream& err) {
  if (file == "-") {
    out.flush();
    err << "cardfile: -: standard input cannot be repaired in place\n";
    return kExitTrouble;
  }
  RepairLines lines(file, out);
  const Result<RepairSummary> repaired = RepairCardFile(file, repair, lines);
  if (!repaired) {
    lines.Flush();
    const int status = Failed(repaired.error(), out, err);
    if (!lines.backup().empty() && repaired.error().file == file) {
      err << "cardfile: " << ShownName(file) << ": the file as it was is in "
          << ShownName(lines.backup()) << '\n';
    }
    return status;
  }
  return lines.Finish(*repaired, repair.dry_run);
}

}  // namespace

int ReportFailure(const Error& error, std::ostream& out, std::ostream& err) {
  out.flush();  // what the command wrote before the failure comes first
  err << "cardfile: " << ShownName(error.file) << ": " << error.text;
  if (!error.step.empty()) err << " (" << error.step << ")";
  err << '\n';
  return kExitTrouble;
}

int RunTool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            const ProgressOptions& progress) {
  return RunTool(args, std::cin, out, err, progress);
}

int RunTool(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
            std::ostream& err, const ProgressOptions& progress) {
  ForgetWriteFailure();
  // Options may stand anywhere before "--": the first operand is the
  // command, the others its FILEs (or, for help, the command asked about).
  bool help = false;
  bool version = false;
  std::vector<std::string_view> options;
  std::vector<std::string_view> operands;
  bool options_done = false;
  for (const std::string_view arg : args) {
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg.starts_with('-')) {
      help = help || arg == "-h" || arg == "--help";
      version = version || arg == "-V" || arg == "--version";
      options.push_back(arg);
    } else {
      operands.push_back(arg);
    }
  }
  const CommandHelp* command = operands.empty() ? nullptr : FindCommand(operands.front());
  for (const std::string_view option : options) {
    // An option is known for every command, or for the commands it names.
    const auto known = std::find_if(std::begin(kOptions), std::end(kOptions),
                                    [option](const OptionOf& o) { return Names(o, option); });
    const bool takes_sync =
        command != nullptr &&
        std::any_of(std::begin(kOptions), std::end(kOptions), [&](const OptionOf& o) {
          return o.option == kSyncOption && o.command == command->name;
        });
    if (takes_sync && option == kSyncOption.substr(0, kSyncOption.size() - 1)) {
      return UsageError(std::string(command->name) + ": --sync takes its LEVEL as --sync=LEVEL",
                        err, command);
    }
    if (known == std::end(kOptions) || (command == nullptr && !known->command.empty())) {
      return UsageError("unknown option '" + ShownName(option) + "'", err, command);
    }
    const bool taken =
        std::any_of(std::begin(kOptions), std::end(kOptions), [&](const OptionOf& o) {
          return Names(o, option) && (o.command.empty() || o.command == command->name);
        });
    if (!taken) {
      return UsageError(std::string(command->name) + ": unknown option '" + ShownName(option) + "'",
                        err, command);
    }
  }
  if (version) {
    out << "cardfile " << CARDFILE_VERSION << '\n' << kVersionTail;
    return Flushed(kExitSound, out, err);
  }
  if (!operands.empty() && command == nullptr) {
    return UsageError("unknown command '" + ShownName(operands.front()) + "'", err);
  }
  if (command != nullptr && command->name == "help") {
    if (operands.size() > 2) return UsageError("help: one COMMAND at most", err, command);
    const CommandHelp* topic = operands.size() == 2 ? FindCommand(operands[1]) : nullptr;
    if (operands.size() == 2 && topic == nullptr) {
      return UsageError("help: unknown command '" + ShownName(operands[1]) + "'", err, command);
    }
    help = true;
    command = topic;
  }
  if (help) {
    if (command != nullptr) {
      WriteCommandHelp(*command, out);
    } else {
      WriteToolHelp(out);
    }
    return Flushed(kExitSound, out, err);
  }
  if (command == nullptr) return UsageError("no command given", err);

  const bool json = std::find(options.begin(), options.end(), "--json") != options.end();
  RepairOptions repair;
  repair.dry_run = std::find(options.begin(), options.end(), "--dry-run") != options.end();
  repair.backup = std::find(options.begin(), options.end(), "--no-backup") == options.end();
  const std::span<const std::string_view> files = std::span(operands).subspan(1);
  if (files.empty()) return UsageError(std::string(command->name) + ": missing FILE", err, command);
  const auto has = [&options](std::string_view option) {
    return std::find(options.begin(), options.end(), option) != options.end();
  };
  // The last --sync= counts, as with most tools.
  SyncLevel sync = SyncLevel::kDurable;
  for (const std::string_view option : options) {
    if (!option.starts_with(kSyncOption)) continue;
    const std::optional<SyncLevel> level = SyncLevelNamed(option.substr(kSyncOption.size()));
    if (!level) {
      return UsageError(std::string(command->name) + ": unknown sync level '" +
                            ShownName(option.substr(kSyncOption.size())) +
                            "' (none, ordered or durable)",
                        err, command);
    }
    sync = *level;
  }
  if (command->name == "create") return Flushed(CreateFiles(files, sync, out, err), out, err);
  if (command->name == "append") {
    const AppendOptions append{.create = has("--create"), .cut = has("--cut"), .sync = sync};
    return Flushed(AppendTexts(files[0], files.subspan(1), in, append, out, err), out, err);
  }
  if (command->name == "load") {
    if (files.size() > 2) return UsageError("load: more than FILE and INPUT", err, command);
    return Flushed(LoadFile(files[0], files.size() == 2 ? files[1] : "", sync, in, out, err), out,
                   err);
  }

  int worst = kExitSound;
  bool dumped = false;
  for (const std::string_view file : files) {
    const int status = command->name == "repair" ? RepairOne(file, repair, out, err)
                       : command->name == "stat"
                           ? StatOne(json, file, out, err)
                           : RunOnFile(command->name, json, file, out, err, progress, dumped);
    worst = std::max(worst, status);
  }
  return Flushed(worst, out, err);
}

}  // namespace cardfile::tool
