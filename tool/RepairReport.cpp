#include "tool/RepairReport.h"

#include <string>

#include "tool/CommandLine.h"
#include "tool/Render.h"

namespace cardfile::tool {
namespace {

std::string KindOfCard(std::uint16_t bodysize) {
  return KindOf(bodysize) == BodyKind::kMessage ? "a message card" : "a room or floor card";
}

std::string Counts(const RepairReport& report) {
  std::string text = Plural(report.kept.size(), "card", "cards") + " kept";
  if (report.cut) {
    text += ", " + Plural(static_cast<std::uint64_t>(report.cut->bytes), "byte", "bytes") + " cut";
  }
  return text;
}

}  // namespace

int RepairReportOf(std::string_view name, const RepairReport& report, bool dry_run,
                   std::ostream& out) {
  // Every line starts with the file's name, as check's do.
  const std::string shown = ShownName(name);
  if (report.verdict == RepairVerdict::kAlreadySound) {
    out << shown << ": sound, " << Plural(report.cards, "card", "cards") << "; nothing to repair\n";
    return kExitSound;
  }
  for (const KeptCard& card : report.kept) {
    out << shown << ": offset " << card.position << ": kept " << KindOfCard(card.bodysize) << " of "
        << (kCardHeaderSize + card.bodysize) << " bytes\n";
  }
  if (report.cut) {
    out << shown << ": offset " << report.cut->offset << ": cut "
        << Plural(static_cast<std::uint64_t>(report.cut->bytes), "byte", "bytes")
        << ", which stay past TailByte: " << report.cut->why << '\n';
  }
  if (report.verdict == RepairVerdict::kNothingToSalvage) {
    out << shown
        << ": nothing to salvage: neither a whole card nor a header card; nothing "
           "written\n";
    return kExitDamaged;
  }
  for (const RepairChange& change : report.changes) {
    out << shown << ": offset " << change.offset << ": set " << change.field;
    if (change.from) {
      out << " from " << *change.from << " to " << change.to << '\n';
    } else {
      out << " to " << change.to << " (the file ended before it)\n";
    }
  }
  if (!report.backup.empty()) out << shown << ": backup: " << ShownName(report.backup) << '\n';
  if (dry_run) {
    out << shown << ": dry run: would be repaired, " << Counts(report) << "; nothing written\n";
  } else {
    out << shown << ": repaired, " << Counts(report) << '\n';
  }
  return kExitSound;
}

}  // namespace cardfile::tool
