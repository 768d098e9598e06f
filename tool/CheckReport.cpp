#include "tool/CheckReport.h"

#include <string>

#include "tool/BlockWriter.h"
#include "tool/Render.h"

namespace cardfile::tool {

bool HasPlausibleHeaderCard(const HeaderSnapshot& snapshot) {
  if (!snapshot.header_card) return false;
  const HeaderCardRecord& h = *snapshot.header_card;
  // A damaged HeadCard alone leaves a card file that repair can mend.
  const bool tail_within = kHeaderCardSize <= h.TailCard && h.TailCard <= h.TailByte &&
                           h.TailByte <= snapshot.file_length;
  return h.HeadCard == kHeaderCardSize || tail_within;
}

std::string NotACardFileReason(const HeaderSnapshot& snapshot) {
  if (snapshot.header_card) return "no plausible header card";
  return Plural(static_cast<std::uint64_t>(snapshot.file_length), "byte", "bytes") +
         ", fewer than a header card's " + std::to_string(kHeaderCardSize);
}

int ExitStatusOf(CheckVerdict verdict) {
  switch (verdict) {
    case CheckVerdict::kSound:
      return 0;
    case CheckVerdict::kDamaged:
      return 1;
    case CheckVerdict::kNotACardFile:
      break;
  }
  return 3;
}

namespace {

const char* VerdictName(bool sound) {
  return sound ? "sound" : "damaged";
}

}  // namespace

Result<CheckVerdict> CheckReport(CardReader& reader, std::ostream& out, Progress& progress,
                                 bool json) {
  // The findings wait for the verdict: a check that could not read the
  // whole file gives none, and a list of findings without it would look
  // complete. Only a list longer than a block goes out before, a block at a
  // time, so that memory does not grow with the damage.
  // Each line starts with the file's name, as a compiler's do, so that the
  // lines of several files stay apart and tools can take them up; a JSON
  // record names it second, after "record", as the dump's records do.
  const std::string name = json ? JsonText(reader.name()) : ShownName(reader.name());
  if (!HasPlausibleHeaderCard(reader.header())) {
    if (json) {
      out << R"({"record":"verdict","file":)" << name << R"(,"verdict":"not a card file","length":)"
          << reader.header().file_length << R"(,"problem":)"
          << JsonText(NotACardFileReason(reader.header())) << "}\n";
    } else {
      out << name << ": not a card file: " << NotACardFileReason(reader.header()) << '\n';
    }
    return CheckVerdict::kNotACardFile;
  }
  Result<CheckSummary> check = CheckSummary{};
  {
    BlockWriter findings(out, &progress);
    const auto text_line = [&findings, &name](const Finding& finding) {
      char* line = findings.Room(name.size() + 40 + finding.text.size());
      line = PutText(line, name);
      line = PutText(line, ": offset ");
      line = PutDecimal(line, finding.offset);
      line = PutText(line, ": ");
      if (finding.kind == FindingClass::kNote) line = PutText(line, "note: ");
      line = PutText(line, finding.text);
      *line++ = '\n';
      findings.Written(line);
    };
    const auto json_record = [&findings, &name](const Finding& finding) {
      char* line = findings.Room(name.size() + 80 + MaxJsonText(finding.text.size()));
      line = PutText(line, R"({"record":"finding","file":)");
      line = PutText(line, name);
      line = PutText(line, R"(,"offset":)");
      line = PutDecimal(line, finding.offset);
      line = PutText(line, finding.kind == FindingClass::kNote ? R"(,"class":"note","text":)"
                                                               : R"(,"class":"damage","text":)");
      line = PutJsonText(line, finding.text);
      line = PutText(line, "}\n");
      findings.Written(line);
    };
    check = reader.Check(
        [&](const Finding& finding) { json ? json_record(finding) : text_line(finding); },
        [&progress](std::int64_t offset) { progress.At(offset); });
    progress.Clear();
    if (!check) {
      findings.Drop();  // what a block did not take yet stays unwritten
      return check.error();
    }
  }
  if (json) {
    out << R"({"record":"verdict","file":)" << name << R"(,"verdict":")"
        << VerdictName(check->Sound()) << R"(","cards":)" << check->cards << R"(,"damage":)"
        << check->damage << R"(,"notes":)" << check->notes << "}\n";
  } else if (check->Sound()) {
    out << name << ": sound, " << Plural(check->cards, "card", "cards") << '\n';
  } else {
    out << name << ": damaged, " << Plural(check->damage, "problem", "problems") << ", "
        << Plural(check->cards, "card", "cards") << " in the chain\n";
  }
  return check->Sound() ? CheckVerdict::kSound : CheckVerdict::kDamaged;
}

}  // namespace cardfile::tool
