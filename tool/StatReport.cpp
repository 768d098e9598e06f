#include "tool/StatReport.h"

#include <optional>
#include <string>

#include "tool/Render.h"

namespace cardfile::tool {
namespace {

struct Stats {
  std::uint64_t cards = 0;
  std::uint64_t messages = 0;
  std::uint64_t places = 0;
  std::uint64_t others = 0;
  std::uint64_t cut_off = 0;
  std::optional<DateStamp> first;
  std::optional<DateStamp> last;
  bool complete = false;
  CheckSummary check;
};

const char* Bool(bool value) {
  return value ? "true" : "false";
}

std::string JsonStamp(const std::optional<DateStamp>& stamp) {
  if (!stamp) return "null";
  std::string text = "\"";
  text.append(FormatStamp(*stamp)).push_back('"');
  return text;
}

}  // namespace

Result<bool> StatReport(CardReader& reader, bool json, std::ostream& out) {
  Stats stats;
  CardCursor cards = reader.Cards();
  while (cards.Next()) {
    const ChainCard& card = cards.card();
    ++stats.cards;
    if (!card.Whole()) ++stats.cut_off;
    if (!card.HeaderWhole()) continue;
    if (!stats.first) stats.first = card.header.datestamp;
    stats.last = card.header.datestamp;
    switch (card.kind) {
      case BodyKind::kMessage:
        ++stats.messages;
        break;
      case BodyKind::kPlace:
        ++stats.places;
        break;
      case BodyKind::kOther:
        ++stats.others;
        break;
    }
  }
  if (cards.error()) return *cards.error();
  stats.complete = cards.stop()->Complete();
  Result<CheckSummary> check = reader.Check([](const Finding&) {});
  if (!check) return check.error();
  stats.check = *check;

  const HeaderSnapshot& snapshot = reader.header();
  const std::optional<HeaderCardRecord>& header = snapshot.header_card;
  const std::string name = ShownName(reader.name());
  if (json) {
    out << R"({"record":"stat","file":)" << JsonText(reader.name()) << R"(,"length":)"
        << snapshot.file_length;
    if (header) {
      out << R"(,"TailCard":)" << header->TailCard << R"(,"TailByte":)" << header->TailByte;
    }
    out << R"(,"past_tail":)" << snapshot.BytesPastTail() << R"(,"cards":)" << stats.cards
        << R"(,"messages":)" << stats.messages << R"(,"rooms_floors":)" << stats.places
        << R"(,"other":)" << stats.others << R"(,"cut_off":)" << stats.cut_off
        << R"(,"first_stamp":)" << JsonStamp(stats.first) << R"(,"last_stamp":)"
        << JsonStamp(stats.last) << R"(,"chain_complete":)" << Bool(stats.complete)
        << R"(,"sound":)" << Bool(stats.check.Sound()) << R"(,"damage":)" << stats.check.damage
        << R"(,"notes":)" << stats.check.notes << "}\n";
    return stats.check.Sound();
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
  if (stats.first) {
    out << "  first stamp  " << FormatStamp(*stats.first) << '\n';
    out << "  last stamp   " << FormatStamp(*stats.last) << '\n';
  }
  out << "  check        ";
  if (stats.check.Sound()) {
    out << "sound";
  } else {
    out << "damaged, " << Plural(stats.check.damage, "problem", "problems");
  }
  out << ", " << Plural(stats.check.notes, "note", "notes") << " (cardfile check " << name
      << " lists them)\n";
  return stats.check.Sound();
}

}  // namespace cardfile::tool
