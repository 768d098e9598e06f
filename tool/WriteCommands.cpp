#include "tool/WriteCommands.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "cardfile/CardWriter.h"
#include "tool/CommandLine.h"
#include "tool/LoadDump.h"
#include "tool/Render.h"

namespace cardfile::tool {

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
    const Result<CardWriter> made = CardWriter::Open(file, WriterOpen::kCreateNew, sync);
    if (!made) worst = std::max(worst, ReportFailure(made.error(), out, err));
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
  // Each text is an append of its own, so that readers see the file grow
  // text by text.
  const auto append = [&](std::string_view text) {
    ++number;
    const std::string where = "cardfile: " + ShownName(file) + ": " +
                              (texts.empty() ? "line " : "text ") + std::to_string(number);
    if (text.find('\0') != std::string_view::npos) {
      err << where << ": holds a NUL byte; not appended\n";
      status = kExitTrouble;
      return true;
    }
    if (text.size() > kMessageTextSize && !options.cut) {
      err << where << ": longer than " << kMessageTextSize << " bytes; not appended\n";
      status = kExitTrouble;
      return true;
    }
    const Result<Appended> added = writer->Append(NewCard::Message(text));
    if (!added) {
      status = ReportFailure(added.error(), out, err);
      return false;
    }
    return true;
  };
  if (!texts.empty()) {
    for (const std::string_view text : texts) {
      if (!append(text)) break;
    }
    return status;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!append(line)) return status;
  }
  return status;
}

int LoadFile(std::string_view file, std::string_view input, SyncLevel sync, std::istream& in,
             std::ostream& out, std::ostream& err) {
  const bool from_in = input.empty() || input == "-";
  const std::string input_name = from_in ? std::string("-") : std::string(input);
  std::ifstream opened;
  if (!from_in) {
    opened.open(std::string(input), std::ios::binary);
    if (!opened) {
      return ReportFailure(MakeError(ErrorCode::kCannotOpen, input, errno != 0 ? errno : ENOENT),
                           out, err);
    }
  }
  Result<CardWriter> writer = CardWriter::Open(file, WriterOpen::kCreate, sync);
  if (!writer) return ReportFailure(writer.error(), out, err);
  const LoadReport loaded = LoadDump(*writer, from_in ? in : opened, input_name);
  if (loaded.error) return ReportFailure(*loaded.error, out, err);
  if (loaded.bad_line != 0) {
    out.flush();
    err << "cardfile: " << ShownName(input_name) << ": line " << loaded.bad_line << ": "
        << loaded.why << "; nothing loaded into " << ShownName(file) << '\n';
    return kExitTrouble;
  }
  return kExitSound;
}

}  // namespace cardfile::tool
