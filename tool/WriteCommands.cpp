#include "tool/WriteCommands.h"

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "cardfile/CardWriter.h"
#include "cardfile/InputLines.h"
#include "tool/CommandLine.h"
#include "tool/LoadDump.h"
#include "tool/Render.h"
#include "tool/StreamLines.h"

namespace cardfile::tool {

namespace {

// What a failure after the header card took the cards in means.
std::string_view LateFailure(const Error& error) {
  return error.step == "unlock" ? "the lock could not be given back"
                                : "what went in may not outlive a power cut";
}

}  // namespace

std::optional<SyncLevel> SyncLevelNamed(std::string_view name) {
  if (name == "none") return SyncLevel::kNone;
  if (name == "ordered") return SyncLevel::kOrdered;
  if (name == "durable") return SyncLevel::kDurable;
  return std::nullopt;
}

int CreateFiles(std::span<const std::string_view> files, SyncLevel sync, std::ostream& out,
                std::ostream& err) {
  int worst = kExitSound;
  for (const std::string_view file : files) {
    // Made is made: nothing is opened afterwards that could fail.
    const Result<void> made = CardWriter::Create(file, sync);
    if (made) continue;
    if (made.error().step == "sync") {
      // Made all the same: a retry would find the name taken.
      out.flush();
      err << "cardfile: " << ShownName(file)
          << ": made, but its name may not outlive a power cut: " << made.error().text
          << " (sync)\n";
      continue;
    }
    worst = std::max(worst, ReportFailure(made.error(), out, err));
  }
  return worst;
}

int AppendTexts(std::string_view file, std::span<const std::string_view> texts, std::istream& in,
                const AppendOptions& options, std::ostream& out, std::ostream& err) {
  Result<CardWriter> writer = CardWriter::Open(
      file, options.create ? WriterOpen::kCreate : WriterOpen::kExisting, options.sync);
  if (!writer) return ReportFailure(writer.error(), out, err);
  int status = kExitSound;
  std::uint64_t number = 0;
  std::uint64_t appended = 0;
  const std::string_view unit = texts.empty() ? "line " : "text ";
  // A failure ends the command; what was appended before it stays, and its
  // message counts it.
  const auto failed = [&](const Error& error) {
    out.flush();
    err << "cardfile: " << ShownName(error.file) << ": " << error.text;
    if (!error.step.empty()) err << " (" << error.step << ")";
    if (appended > 0) {
      err << "; " << Plural(appended, "message", "messages") << " appended to " << ShownName(file)
          << " before it";
    }
    err << '\n';
    status = kExitTrouble;
    return false;
  };
  // Each text is an append of its own, so that readers see the file grow
  // text by text.
  const auto append = [&](std::string_view text, bool too_long) {
    ++number;
    const std::string where =
        "cardfile: " + ShownName(file) + ": " + std::string(unit) + std::to_string(number);
    if (text.find('\0') != std::string_view::npos) {
      err << where << ": holds a NUL byte; not appended\n";
      status = kExitTrouble;
      return true;
    }
    if (too_long && !options.cut) {
      err << where << ": longer than " << kMessageTextSize << " bytes; not appended\n";
      status = kExitTrouble;
      return true;
    }
    if (!writer->is_open()) {
      // Closed after a lock that could not be given back: opened again.
      writer = CardWriter::Open(file, WriterOpen::kExisting, options.sync);
      if (!writer) return failed(writer.error());
    }
    const Result<Appended> added = writer->Append(NewCard::Message(text));
    if (added) {
      ++appended;
      return true;
    }
    const Error& late = added.error();
    if (late.step != "unlock" && late.step != "sync header card") return failed(late);
    // The card is in: only a step after the header card failed. A failed
    // unlock closed the file and so gave the lock back all the same.
    ++appended;
    out.flush();
    err << where << ": appended, but " << LateFailure(late) << ": " << late.text << " ("
        << late.step << ")\n";
    return true;
  };
  if (!texts.empty()) {
    for (const std::string_view text : texts) {
      if (!append(text, text.size() > kMessageTextSize)) break;
    }
    return status;
  }
  StreamSource stream(in);
  InputLines lines = LinesOf(in, stream);
  std::string line;
  for (;;) {
    const InputLine got = lines.Next(line, kMessageTextSize);
    if (got == InputLine::kEnd) break;
    if (got == InputLine::kFailed) {
      failed(MakeError(ErrorCode::kCannotRead, "-", lines.error(), "read"));
      break;
    }
    if (!append(line, got == InputLine::kTooLong)) break;
  }
  return status;
}

int LoadFile(std::string_view file, std::string_view input, SyncLevel sync, std::istream& in,
             std::ostream& out, std::ostream& err) {
  const bool from_in = input.empty() || input == "-";
  const std::string input_name = from_in ? std::string("-") : std::string(input);
  StreamSource stream(in);
  std::optional<InputLines> lines;
  if (from_in) {
    lines.emplace(LinesOf(in, stream));
  } else {
    Result<InputLines> opened = InputLines::Open(input);
    if (!opened) return ReportFailure(opened.error(), out, err);
    lines.emplace(std::move(*opened));
  }
  // Every line is read, and the dump's shape checked, before FILE is made
  // or locked: a load that waits for its input holds up no reader and no
  // append, and one that is refused leaves no new file behind.
  Result<CardSpool> spool = CardSpool::Open(file);
  if (!spool) return ReportFailure(spool.error(), out, err);
  const LoadReport spooled = SpoolDump(*lines, *spool, input_name);
  if (spooled.error) {
    const Error& error = *spooled.error;
    out.flush();
    err << "cardfile: " << ShownName(error.file) << ": " << error.text << " (" << error.step
        << "); nothing loaded into " << ShownName(file) << '\n';
    return kExitTrouble;
  }
  if (spooled.bad_line != 0) {
    out.flush();
    err << "cardfile: " << ShownName(input_name) << ": line " << spooled.bad_line << ": "
        << spooled.why << "; nothing loaded into " << ShownName(file) << '\n';
    return kExitTrouble;
  }
  Result<CardWriter> writer = CardWriter::Open(file, WriterOpen::kCreate, sync);
  if (!writer) return ReportFailure(writer.error(), out, err);
  const LoadReport loaded = AppendSpool(*writer, *spool);
  if (loaded.error) return ReportFailure(*loaded.error, out, err);
  if (loaded.late_failure) {
    // Loaded all the same: a retry would load every card twice.
    const Error& late = *loaded.late_failure;
    out.flush();
    err << "cardfile: " << ShownName(file) << ": " << Plural(loaded.cards, "card", "cards")
        << " loaded, but " << LateFailure(late) << ": " << late.text << " (" << late.step << ")\n";
  }
  return kExitSound;
}

}  // namespace cardfile::tool
