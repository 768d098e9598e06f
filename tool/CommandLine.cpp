#include "tool/CommandLine.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cardfile/CardReader.h"
#include "tool/CheckReport.h"
#include "tool/DumpJson.h"
#include "tool/DumpText.h"
#include "tool/Render.h"

namespace cardfile::tool {
namespace {

constexpr std::string_view kUsageLines =
    "Usage: cardfile dump [--json] FILE...\n"
    "       cardfile check FILE...\n"
    "       cardfile --help | --version\n";

// The manual in short; cardfile(1) has it whole.
constexpr std::string_view kHelp =
    "NAME\n"
    "    cardfile - show and check card files\n"
    "\n"
    "SYNOPSIS\n"
    "    cardfile dump [--json] FILE...\n"
    "    cardfile check FILE...\n"
    "    cardfile --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "    cardfile reads card files and never writes to them: it opens each\n"
    "    FILE read-only and takes only a shared lock on the header card while\n"
    "    it loads it, so it can run while other programs append. A FILE of\n"
    "    '-' is standard input. A FILE that is not a regular file (a pipe, a\n"
    "    device) is read to its end first; it has no lock to take, so nothing\n"
    "    keeps an append from changing what it is read from meanwhile.\n"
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
    "           append cut off before its end, are a note, not damage.\n"
    "\n"
    "OPTIONS\n"
    "    --json         With dump: one JSON object per line, for the header\n"
    "                   card, for each card and for the end of the walk. A\n"
    "                   text that is valid UTF-8 is a JSON string; any other\n"
    "                   is {\"bytes\":\"<hex>\"}. cardfile(1) lists every field.\n"
    "    -h, --help     Prints this text and exits.\n"
    "    -V, --version  Prints the version and exits.\n"
    "    --             Ends the options; a FILE may then begin with '-'.\n"
    "\n"
    "EXIT STATUS\n"
    "    The worst status of all the FILEs:\n"
    "    0  check: the file is sound; dump: the walk reached the end of the\n"
    "       chain.\n"
    "    1  check: the file is damaged; dump: the walk had to stop short.\n"
    "    2  The file cannot be read, or the arguments are wrong.\n"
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

int Failed(const ReaderError& error, std::ostream& out, std::ostream& err) {
  out.flush();  // what the command wrote before the failure comes first
  err << "cardfile: " << ShownName(error.file) << ": " << error.text << '\n';
  return kExitTrouble;
}

// Runs one command on one file, "-" being standard input. A text dump
// after another gets an empty line before it: dumped says whether one came
// before, and afterwards whether one did.
int RunOnFile(std::string_view command, bool json, std::string_view file, std::ostream& out,
              std::ostream& err, bool& dumped) {
  ReaderResult<CardReader> reader =
      file == "-" ? CardReader::OpenDescriptor(0, file, OtherFiles::kReadToEnd)
                  : CardReader::Open(file, OtherFiles::kReadToEnd);
  if (!reader) return Failed(reader.error(), out, err);
  ReaderResult<bool> done = false;
  if (command == "check") {
    done = CheckReport(*reader, out);
  } else if (json) {
    done = DumpJson(*reader, out);
  } else {
    if (dumped) out << '\n';
    dumped = true;
    done = DumpText(*reader, out);
  }
  if (!done) return Failed(done.error(), out, err);
  return *done ? kExitSound : kExitDamaged;
}

}  // namespace

int RunTool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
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
  if (command != "dump" && command != "check") {
    if (command.size() > 1 && command.starts_with('-')) {
      return UsageError("unknown option '" + ShownName(command) + "'", err);
    }
    return UsageError("unknown command '" + ShownName(command) + "'", err);
  }
  bool json = false;
  bool options_done = false;
  std::vector<std::string_view> files;
  for (const std::string_view arg : args.subspan(1)) {
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--json" && command == "dump") {
      json = true;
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
    worst = std::max(worst, RunOnFile(command, json, file, out, err, dumped));
  }
  return Flushed(worst, out, err);
}

}  // namespace cardfile::tool
