/*
 * Runs dump, check, stat and repair over a list of files and answers the highest exit status. The
 * reading commands open a CardReader, hand it to a report function and turn the verdict or the
 * error into a status; repair passes the name itself on and lets RepairLines word the outcome. A
 * failure on one file does not stop those after it. The progress line is cleared as soon as a
 * report returns, before an error is written to the same stream.
 */
#include "tool/ReadCommands.h"

#include <algorithm>
#include <string>

#include "cardfile/CardReader.h"
#include "tool/CheckReport.h"
#include "tool/CommandLine.h"
#include "tool/DumpJson.h"
#include "tool/DumpText.h"
#include "tool/Render.h"
#include "tool/RepairReport.h"
#include "tool/StatReport.h"

namespace cardfile::tool {
namespace {

// Since "-" means descriptor 0, a file really called that has to be given as a path such as ./-.
Result<CardReader> OpenToRead(std::string_view file) {
  return file == "-" ? CardReader::OpenDescriptor(0, file, OtherFiles::kReadToEnd)
                     : CardReader::Open(file, OtherFiles::kReadToEnd);
}

// Runs one on every file, each after the one before, and answers the worst
// of their statuses.
template <class OneFile>
int EachFile(std::span<const std::string_view> files, OneFile one) {
  // The exit codes must ascend with severity, because std::max picks among them. An empty list
  // answers kExitSound.
  int worst = kExitSound;
  for (const std::string_view file : files) worst = std::max(worst, one(file));
  return worst;
}

Progress ProgressLine(std::ostream& err, const ProgressOptions& shown, std::string_view doing,
                      const CardReader& reader) {
  return Progress(err, shown, "cardfile: " + std::string(doing) + ShownName(reader.name()),
                  reader.header().file_length);
}

}  // namespace

int DumpFiles(std::span<const std::string_view> files, bool json, std::ostream& out,
              std::ostream& err, const ProgressOptions& progress, const FollowFrom& start) {
  // A dump to the terminal would run through the progress line.
  ProgressOptions shown = progress;
  if (progress.output_on_terminal) shown.shown = false;
  // Shared by the calls for all files. It is set just before a text dump starts, so a first file
  // that cannot be opened causes no empty line at the top of the output.
  bool dumped = false;
  return EachFile(files, [&](std::string_view file) {
    Result<CardReader> reader = OpenToRead(file);
    if (!reader) return ReportFailure(reader.error(), out, err);
    // Cards() is wrapped so that the three branches have one type. A start that is refused ends
    // this file before it has a progress line.
    Result<CardCursor> cards =
        start.where == FollowFrom::Where::kCard        ? reader->CardsFrom(start.position)
        : start.where == FollowFrom::Where::kAfterCard ? reader->CardsAfter(start.position)
                                                       : Result<CardCursor>(reader->Cards());
    if (!cards) return ReportFailure(cards.error(), out, err);
    Progress progress_line = ProgressLine(err, shown, "dumping ", *reader);
    Result<bool> done = false;
    if (json) {
      done = DumpJson(*reader, *cards, out, progress_line);
    } else {
      if (dumped) out << '\n';
      dumped = true;
      done = DumpText(*reader, *cards, out, progress_line);
    }
    progress_line.Clear();
    if (!done) return ReportFailure(done.error(), out, err);
    // As check would say: such a file is not walked.
    if (!HasPlausibleHeaderCard(reader->header())) return int{kExitNotACardFile};
    // An error inside the Result went to ReportFailure above; a plain false is the walk's own
    // answer and means damage. The braces make each return an int, as the lambda needs a single
    // return type.
    return *done ? int{kExitSound} : int{kExitDamaged};
  });
}

int CheckFiles(std::span<const std::string_view> files, bool json, std::ostream& out,
               std::ostream& err, const ProgressOptions& progress) {
  return EachFile(files, [&](std::string_view file) {
    Result<CardReader> reader = OpenToRead(file);
    if (!reader) return ReportFailure(reader.error(), out, err);
    Progress progress_line = ProgressLine(err, progress, "checking ", *reader);
    const Result<CheckVerdict> verdict = CheckReport(*reader, out, progress_line, json);
    progress_line.Clear();
    if (!verdict) return ReportFailure(verdict.error(), out, err);
    return ExitStatusOf(*verdict);
  });
}

int StatFiles(std::span<const std::string_view> files, bool json, std::ostream& out,
              std::ostream& err) {
  return EachFile(files, [&](std::string_view file) {
    Result<CardReader> reader = OpenToRead(file);
    if (!reader) return ReportFailure(reader.error(), out, err);
    const Result<CheckVerdict> verdict = StatReport(*reader, json, out);
    if (!verdict) return ReportFailure(verdict.error(), out, err);
    return ExitStatusOf(*verdict);
  });
}

int RepairFiles(std::span<const std::string_view> files, const RepairOptions& repair, bool quiet,
                std::ostream& out, std::ostream& err) {
  return EachFile(files, [&](std::string_view file) {
    if (file == "-") {
      // What earlier files wrote comes out before this message when both streams end in one place.
      out.flush();
      err << "cardfile: -: standard input cannot be repaired in place\n";
      return int{kExitTrouble};
    }
    // A new one for each file, so that the count of fields set starts from zero.
    RepairLines lines(file, out, quiet);
    const Result<RepairSummary> repaired = RepairCardFile(file, repair, lines);
    if (!repaired) return lines.Fail(repaired.error(), out, err);
    return lines.Finish(*repaired, repair.dry_run);
  });
}

}  // namespace cardfile::tool
