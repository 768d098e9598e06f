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

Result<CheckVerdict> CheckReport(CardReader& reader, std::ostream& out, Progress& progress) {
  // The findings wait for the verdict: a check that could not read the
  // whole file gives none, and a list of findings without it would look
  // complete. Only a list longer than a block goes out before, a block at a
  // time, so that memory does not grow with the damage.
  // Each line starts with the file's name, as a compiler's do, so that the
  // lines of several files stay apart and tools can take them up.
  const std::string name = ShownName(reader.name());
  if (!HasPlausibleHeaderCard(reader.header())) {
    out << name << ": not a card file: ";
    if (reader.header().header_card) {
      out << "no plausible header card\n";
    } else {
      out << Plural(static_cast<std::uint64_t>(reader.header().file_length), "byte", "bytes")
          << ", fewer than a header card's " << kHeaderCardSize << '\n';
    }
    return CheckVerdict::kNotACardFile;
  }
  Result<CheckSummary> check = CheckSummary{};
  {
    BlockWriter findings(out, &progress);
    check = reader.Check(
        [&findings, &name](const Finding& finding) {
          char* line = findings.Room(name.size() + 40 + finding.text.size());
          line = PutText(line, name);
          line = PutText(line, ": offset ");
          line = PutDecimal(line, finding.offset);
          line = PutText(line, ": ");
          if (finding.kind == FindingClass::kNote) line = PutText(line, "note: ");
          line = PutText(line, finding.text);
          *line++ = '\n';
          findings.Written(line);
        },
        [&progress](std::int64_t offset) { progress.At(offset); });
    progress.Clear();
    if (!check) {
      findings.Drop();  // what a block did not take yet stays unwritten
      return check.error();
    }
  }
  out << name << ": ";
  if (check->Sound()) {
    out << "sound, " << Plural(check->cards, "card", "cards") << '\n';
  } else {
    out << "damaged, " << Plural(check->damage, "problem", "problems") << ", "
        << Plural(check->cards, "card", "cards") << " in the chain\n";
  }
  return check->Sound() ? CheckVerdict::kSound : CheckVerdict::kDamaged;
}

}  // namespace cardfile::tool
