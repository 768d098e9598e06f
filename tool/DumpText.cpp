#include "tool/DumpText.h"

#include <algorithm>

#include "tool/Render.h"

namespace cardfile::tool {
namespace {

void HeaderLine(const HeaderSnapshot& snapshot, std::ostream& out) {
  if (!snapshot.header_card) {
    out << "header card: cut off, " << snapshot.header_bytes << " of 21 bytes are in the file\n";
    return;
  }
  const HeaderCardRecord& h = *snapshot.header_card;
  out << "header card: HeadCard " << h.HeadCard << ", HeadByte " << h.HeadByte << ", TailCard "
      << h.TailCard << ", TailByte " << h.TailByte << ", FileType " << unsigned{h.FileType}
      << ", MaxSize " << h.MaxSize << '\n';
}

void CardLines(const ChainCard& card, std::ostream& out) {
  out << "card at " << card.position << ": ";
  if (!card.HeaderWhole()) {
    out << "cut off, " << card.header_bytes << " of 21 header bytes are in the file\n";
    return;
  }
  const CardHeaderRecord& head = card.header;
  out << "nxt_infile " << head.nxt_infile << ", prv_infile " << head.prv_infile << ", "
      << FormatStamp(head.datestamp) << ", body " << head.bodysize << ", startflag "
      << Quoted(head.startflag) << '\n';
  if (!card.Whole()) {
    out << "  cut off: " << card.body_bytes << " of " << head.bodysize
        << " body bytes are in the file\n";
    return;
  }
  if (const MessageBodyRecord* message = card.message()) {
    out << "  message: " << Quoted(message->bodytext) << '\n';
  } else if (const PlaceBodyRecord* place = card.place()) {
    out << "  room/floor: name " << Quoted(place->name) << ", file " << Quoted(place->file_name)
        << ", first ptr " << place->first_ptr << ", last ptr " << place->last_ptr << '\n';
    const auto used = std::count_if(place->list.begin(), place->list.end(),
                                    [](std::byte b) { return b != std::byte{0}; });
    if (used != 0) out << "  list: " << used << " of 84 bytes are not 0\n";
  } else {
    out << "  body: neither a message (21 bytes) nor a room/floor (177 bytes)\n";
  }
}

void EndLines(const WalkStop& stop, const HeaderSnapshot& snapshot, std::ostream& out) {
  if (stop.end == WalkEnd::kHeaderCutOff) return;  // said with the header card
  if (stop.Complete()) {
    out << "end of chain: " << Plural(stop.cards, "card", "cards");
    if (stop.end == WalkEnd::kLinkToTail) {
      out << "; the last links to TailByte " << stop.link << ", an append cut off or under way";
    }
    out << '\n';
  } else {
    out << "stopped after " << Plural(stop.cards, "card", "cards") << " at offset "
        << stop.problem->offset << ": " << stop.problem->text << '\n';
  }
  if (const std::int64_t past = snapshot.BytesPastTail(); past != 0) {
    out << "note: " << Plural(static_cast<std::uint64_t>(past), "byte", "bytes")
        << " past TailByte " << snapshot.header_card->TailByte << '\n';
  }
}

}  // namespace

ReaderResult<bool> DumpText(CardReader& reader, std::ostream& out) {
  const HeaderSnapshot& snapshot = reader.header();
  out << "file " << ShownName(reader.name()) << ": "
      << Plural(static_cast<std::uint64_t>(snapshot.file_length), "byte", "bytes");
  if (reader.streamed()) out << " (not a regular file: read to its end, without a lock)";
  out << '\n';
  HeaderLine(snapshot, out);
  CardCursor cards = reader.Cards();
  while (cards.Next()) CardLines(cards.card(), out);
  if (cards.error()) return *cards.error();
  EndLines(*cards.stop(), snapshot, out);
  return cards.stop()->Complete();
}

}  // namespace cardfile::tool
