#include "tool/CommandLine.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cardfile/CardReader.h"
#include "cardfile/CardRepair.h"
#include "tool/CheckReport.h"
#include "tool/DumpJson.h"
#include "tool/DumpText.h"
#include "tool/Render.h"
#include "tool/RepairReport.h"

namespace cardfile::tool {
namespace {

constexpr std::string_view kUsageLines =
    "Usage: cardfile dump [--json] FILE...\n"
    "       cardfile check FILE...\n"
    "       cardfile repair [--dry-run] [--no-backup] FILE...\n"
    "       cardfile --help | --version\n";

// The manual in short; cardfile(1) has it whole.
constexpr std::string_view kHelp =
    "NAME\n"
    "    cardfile - show, check and repair card files\n"
    "\n"
    "SYNOPSIS\n"
    "    cardfile dump [--json] FILE...\n"
    "    cardfile check FILE...\n"
    "    cardfile repair [--dry-run] [--no-backup] FILE...\n"
    "    cardfile --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "    dump and check only read: they open each FILE read-only and take only\n"
    "    a shared lock on the header card while they load it, so they can run\n"
    "    while other programs append. A FILE of '-' is standard input. A FILE\n"
    "    that is not a regular file (a pipe, a device) is read to its end\n"
    "    first; it has no lock to take, so nothing keeps an append from\n"
    "    changing what it is read from meanwhile. repair is the one command\n"
    "    that writes, and only to regular files.\n"
    "\n"
    "COMMANDS\n"
    "    dump   Prints the header card, then every card in chain order from\n"
    "           HeadCard: its position, its links, its date stamp, its body\n"
    "           size and its body, decoded as a message (21 bytes) or a room\n"
    "           or floor (177 bytes). Texts end at their first NUL; control\n"
    "           characters and bytes from 0x7F on are shown as \\xHH. The walk\n"
    "           stops at a link that leads backward, to its own card, past\n"
    "           TailByte or beyond the file, and at a card cut off by the end\n"
    "           of the file, and says so. The dumps of several files are\n"
    "           parted by an empty line.\n"
    "\n"
    "    check  Verifies the header card against the file, both links of\n"
    "           every card, the body sizes, and that the chain ends at\n"
    "           TailCard and exactly at TailByte. Prints every problem as\n"
    "           \"FILE: offset N: ...\", one per line, then \"FILE: sound, ...\"\n"
    "           or \"FILE: damaged, ...\". Bytes past TailByte, left by an\n"
    "           append cut off before its end, are a note, not damage, and so\n"
    "           is a last link to TailByte; so is a file that holds both\n"
    "           message and room or floor cards.\n"
    "\n"
    "    repair Salvages a damaged FILE in place. It waits for the header\n"
    "           card's lock as an append does and holds it to the end, so it\n"
    "           is safe while other programs use the file. A sound file is\n"
    "           left as it is. Otherwise it keeps every card whose bytes are\n"
    "           whole, where it is: from offset 21 on, one after another by\n"
    "           body size, and past bytes that hold no plausible card header\n"
    "           (a body size other than 21 or 177, a date stamp that names no\n"
    "           date) where the last link leads or at the next plausible card\n"
    "           header; a card whose header is damaged is kept where its\n"
    "           links say where it ends. It relinks the cards in file order\n"
    "           and sets the header card to describe them, in one write. It\n"
    "           never changes a card body and never shortens the file: bytes\n"
    "           that hold no card stay, between cards (check reports the\n"
    "           gap) or past TailByte. It prints the cards kept and the bytes\n"
    "           left, each with its offset, and every field it sets, each\n"
    "           line starting with the file name. Before the first change it\n"
    "           copies FILE, holes kept, to FILE.bak or the first free name of\n"
    "           FILE.bak.1, FILE.bak.2, ...; the copy is named only once\n"
    "           complete. A repair cut off at any point is finished by the\n"
    "           next.\n"
    "\n"
    "OPTIONS\n"
    "    --json         With dump: one JSON object per line, for the header\n"
    "                   card, for each card and for the end of the walk. A\n"
    "                   text that is valid UTF-8 is a JSON string; any other\n"
    "                   is {\"bytes\":\"<hex>\"}. cardfile(1) lists every field.\n"
    "    --dry-run      With repair: prints what it would change, writes\n"
    "                   nothing.\n"
    "    --no-backup    With repair: makes no copy of FILE first.\n"
    "    -h, --help     Prints this text and exits.\n"
    "    -V, --version  Prints the version and exits.\n"
    "    --             Ends the options; a FILE may then begin with '-'.\n"
    "\n"
    "EXIT STATUS\n"
    "    The worst status of all the FILEs:\n"
    "    0  check: the file is sound; dump: the walk reached the end of the\n"
    "       chain; repair: the file is sound now (also when it was before),\n"
    "       but for gaps between cards that it reported.\n"
    "    1  check: the file is damaged; dump: the walk had to stop short;\n"
    "       repair: nothing could be salvaged, and nothing was written.\n"
    "    2  The file cannot be read (repair: written, or its backup made), or\n"
    "       the arguments are wrong.\n"
    "\n"
    "DATES\n"
    "    The date stamp keeps the year in 7 bits counted from 1900, so from\n"
    "    2028 on the years shown start again at 1900.\n";

// Answers status, or kExitTrouble when out could not take all it was given.
int Flushed(int status, std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return status;
  err << "cardfile: standard output: write error\n";
  return kExitTrouble;
}

int UsageError(std::string_view message, std::ostream& err) {
  err << "cardfile: " << message << '\n'
      << kUsageLines << "Try 'cardfile --help' for more information.\n";
  return kExitTrouble;
}

int Failed(const Error& error, std::ostream& out, std::ostream& err) {
  out.flush();  // what the command wrote before the failure comes first
  err << "cardfile: " << ShownName(error.file) << ": " << error.text << '\n';
  return kExitTrouble;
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
    done = CheckReport(*reader, out, progress_line);
  } else if (json) {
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

int RunTool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            const ProgressOptions& progress) {
  for (const std::string_view arg : args) {
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") {
      out << kHelp;
      return Flushed(kExitSound, out, err);
    }
    if (arg == "-V" || arg == "--version") {
      out << "cardfile " << CARDFILE_VERSION << '\n';
      return Flushed(kExitSound, out, err);
    }
  }
  if (args.empty()) return UsageError("no command given", err);
  const std::string_view command = args.front();
  if (command != "dump" && command != "check" && command != "repair") {
    if (command.size() > 1 && command.starts_with('-')) {
      return UsageError("unknown option '" + ShownName(command) + "'", err);
    }
    return UsageError("unknown command '" + ShownName(command) + "'", err);
  }
  bool json = false;
  RepairOptions repair;
  bool options_done = false;
  std::vector<std::string_view> files;
  for (const std::string_view arg : args.subspan(1)) {
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--json" && command == "dump") {
      json = true;
    } else if (!options_done && arg == "--dry-run" && command == "repair") {
      repair.dry_run = true;
    } else if (!options_done && arg == "--no-backup" && command == "repair") {
      repair.backup = false;
    } else if (!options_done && arg.size() > 1 && arg.starts_with('-')) {
      return UsageError(std::string(command) + ": unknown option '" + ShownName(arg) + "'", err);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return UsageError(std::string(command) + ": missing FILE", err);

  int worst = kExitSound;
  bool dumped = false;
  for (const std::string_view file : files) {
    const int status = command == "repair" ? RepairOne(file, repair, out, err)
                                           : RunOnFile(command, json, file, out, err, progress,
                                                       dumped);
    worst = std::max(worst, status);
  }
  return Flushed(worst, out, err);
}

}  // namespace cardfile::tool
