/*
 * Sums up one card file as a single JSON line or a few lines of text. The header snapshot is
 * judged first: a file without a plausible header card gets only the reason, and its chain is not
 * walked. Otherwise the figures come from the snapshot and from the check's summary, while its
 * single findings are dropped. Both forms answer the same verdict.
 */
#include "tool/StatReport.h"

#include <optional>
#include <string>

#include "tool/Render.h"

namespace cardfile::tool {
namespace {

// A bool streamed as it is would print 1 or 0, which JSON does not read as a boolean.
const char* Bool(bool value) {
  return value ? "true" : "false";
}

// A missing stamp becomes a bare null, without quotes, so it cannot be taken for a text.
std::string JsonStamp(const std::optional<DateStamp>& stamp) {
  if (!stamp) return "null";
  std::string text = "\"";
  text.append(FormatStamp(*stamp)).push_back('"');
  return text;
}

}  // namespace

Result<CheckVerdict> StatReport(CardReader& reader, bool json, std::ostream& out) {
  const HeaderSnapshot& snapshot = reader.header();
  // For the text form only; JSON escapes the reader's own name instead.
  const std::string name = ShownName(reader.name());
  if (!HasPlausibleHeaderCard(snapshot)) {
    if (json) {
      out << R"({"record":"stat","file":)" << JsonText(reader.name()) << R"(,"length":)"
          << snapshot.file_length << R"(,"verdict":"not a card file","problem":)"
          << JsonText(NotACardFileReason(snapshot)) << "}\n";
    } else {
      out << name << ": not a card file: " << NotACardFileReason(snapshot) << '\n';
    }
    return CheckVerdict::kNotACardFile;
  }
  // The check's one walk counts the cards as it goes: stat costs what check
  // costs.
  const Result<CheckSummary> checked = reader.Check([](const Finding&) {});
  // Nothing has been written to out yet, so a failed check leaves no half report.
  if (!checked) return checked.error();
  const CheckSummary& stats = *checked;
  const CheckVerdict verdict = stats.Sound() ? CheckVerdict::kSound : CheckVerdict::kDamaged;

  const std::optional<HeaderCardRecord>& header = snapshot.header_card;
  if (json) {
    out << R"({"record":"stat","file":)" << JsonText(reader.name()) << R"(,"length":)"
        << snapshot.file_length;
    // Without a header card both keys are left out, not set to zero; past_tail is written either
    // way.
    if (header) {
      out << R"(,"TailCard":)" << header->TailCard << R"(,"TailByte":)" << header->TailByte;
    }
    out << R"(,"past_tail":)" << snapshot.BytesPastTail() << R"(,"cards":)" << stats.cards
        << R"(,"messages":)" << stats.messages << R"(,"rooms_floors":)" << stats.places
        << R"(,"other":)" << stats.others << R"(,"cut_off":)" << stats.cut_off
        << R"(,"first_stamp":)" << JsonStamp(stats.first_stamp) << R"(,"last_stamp":)"
        << JsonStamp(stats.last_stamp) << R"(,"chain_complete":)" << Bool(stats.complete)
        << R"(,"sound":)" << Bool(stats.Sound()) << R"(,"damage":)" << stats.damage
        << R"(,"notes":)" << stats.notes << R"(,"verdict":)"
        << (stats.Sound() ? R"("sound")" : R"("damaged")") << "}\n";
    return verdict;
  }
  out << name << ":\n";
  out << "  cards        " << stats.cards << " in the chain: " << stats.messages << " message, "
      << stats.places << " room or floor, " << stats.others << " other";
  if (stats.cut_off != 0) out << ", " << stats.cut_off << " cut off";
  out << '\n';
  out << "  bytes        " << snapshot.file_length;
  if (header) {
    out << " (TailByte " << header->TailByte << ", " << snapshot.BytesPastTail()
        << " past it; TailCard " << header->TailCard << ")";
  } else {
    out << " (no whole header card)";
  }
  out << '\n';
  // No first stamp drops both lines here, where JSON writes null.
  if (stats.first_stamp) {
    out << "  first stamp  " << FormatStamp(*stats.first_stamp) << '\n';
    out << "  last stamp   ";
    // The first stamp can be there without the last, so each is tested before it is read.
    if (stats.last_stamp) {
      out << FormatStamp(*stats.last_stamp) << '\n';
    } else {
      out << "none: the last card is cut off inside its card header\n";
    }
  }
  out << "  check        ";
  if (stats.Sound()) {
    out << "sound";
  } else {
    out << "damaged, " << Plural(stats.damage, "problem", "problems");
  }
  // Notes are counted for a sound file too.
  out << ", " << Plural(stats.notes, "note", "notes") << " (cardfile check " << name
      << " lists them)\n";
  return verdict;
}

}  // namespace cardfile::tool
