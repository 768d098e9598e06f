#include "tool/CheckReport.h"

#include <string>

#include "tool/Render.h"

namespace cardfile::tool {

ReaderResult<bool> CheckReport(CardReader& reader, std::ostream& out) {
  // The findings wait for the verdict: a check that could not read the
  // whole file gives none, and a list of findings without it would look
  // complete.
  // Each line starts with the file's name, as a compiler's do, so that the
  // lines of several files stay apart and tools can take them up.
  const std::string name = ShownName(reader.name());
  std::string findings;
  const ReaderResult<CheckSummary> check = reader.Check([&](const Finding& finding) {
    findings += name + ": offset " + std::to_string(finding.offset) + ": " +
                (finding.kind == FindingClass::kNote ? "note: " : "") + finding.text + '\n';
  });
  if (!check) return check.error();
  out << findings << name << ": ";
  if (check->Sound()) {
    out << "sound, " << Plural(check->cards, "card", "cards") << '\n';
  } else {
    out << "damaged, " << Plural(check->damage, "problem", "problems") << ", "
        << Plural(check->cards, "card", "cards") << " in the chain\n";
  }
  return check->Sound();
}

}  // namespace cardfile::tool
