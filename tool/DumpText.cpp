/*
 * Renders a card file as text: a line on the file, one on its header card, the lines of each card
 * the cursor yields, then how the walk ended. The DumpText overloads all lead to the one that
 * takes a cursor, which turns away an implausible header before it walks. WriteEachCard drives the
 * walk and is given PutCardLines, which formats one card into a raw buffer, while the lines around
 * the cards go straight to the stream. The end lines need the cursor's stop, so they come after
 * the walk and after the check for a read error.
 */
#include "tool/DumpText.h"

#include <algorithm>

#include "tool/BlockWriter.h"
#include "tool/CheckReport.h"
#include "tool/Render.h"

namespace cardfile::tool {
namespace {

void HeaderLine(const HeaderSnapshot& snapshot, std::ostream& out) {
  if (!snapshot.header_card) {
    out << "header card: cut off, " << snapshot.header_bytes << " of 21 bytes are in the file\n";
    return;
  }
  const HeaderCardRecord& h = *snapshot.header_card;
  // A byte-sized integer would go to the stream as a character; unsigned makes it print as a
  // number.
  out << "header card: HeadCard " << h.HeadCard << ", HeadByte " << h.HeadByte << ", TailCard "
      << h.TailCard << ", TailByte " << h.TailByte << ", FileType " << unsigned{h.FileType}
      << ", MaxSize " << h.MaxSize << '\n';
}

}  // namespace

// Gets no end of the buffer and checks no bounds: the caller must give kCardLinesRoom bytes, and
// any text added here has to fit in that size too. Each Put call answers where its text ends,
// which is where the next one starts.
char* PutCardLines(const ChainCard& card, char* out) {
  out = PutText(out, "card at ");
  out = PutDecimal(out, std::int64_t{card.position});
  out = PutText(out, ": ");
  if (!card.HeaderWhole()) {
    out = PutText(out, "cut off, ");
    out = PutDecimal(out, std::uint64_t{card.header_bytes});
    return PutText(out, " of 21 header bytes are in the file\n");
  }
  const CardHeaderRecord& head = card.header;
  out = PutText(out, "nxt_infile ");
  out = PutDecimal(out, std::int64_t{head.nxt_infile});
  out = PutText(out, ", prv_infile ");
  out = PutDecimal(out, std::int64_t{head.prv_infile});
  out = PutText(out, ", ");
  out = PutStamp(out, head.datestamp);
  out = PutText(out, ", body ");
  out = PutDecimal(out, std::uint64_t{head.bodysize});
  out = PutText(out, ", startflag ");
  out = PutQuoted(out, head.startflag);
  *out++ = '\n';
  // The header is whole here, so its line stands, but a partial body is not taken apart: with
  // bodysize 177 and 40 bytes present, the line says "cut off: 40 of 177 body bytes are in the
  // file".
  if (!card.Whole()) {
    out = PutText(out, "  cut off: ");
    out = PutDecimal(out, std::uint64_t{card.body_bytes});
    out = PutText(out, " of ");
    out = PutDecimal(out, std::uint64_t{head.bodysize});
    return PutText(out, " body bytes are in the file\n");
  }
  // Each accessor answers a null pointer when the body is not of its kind, so a body of any other
  // size falls through to the last branch.
  if (const MessageBodyRecord* message = card.message()) {
    out = PutText(out, "  message: ");
    out = PutQuoted(out, message->bodytext);
    *out++ = '\n';
  } else if (const PlaceBodyRecord* place = card.place()) {
    out = PutText(out, "  room or floor: name ");
    out = PutQuoted(out, place->name);
    out = PutText(out, ", file ");
    out = PutQuoted(out, place->file_name);
    out = PutText(out, ", first ptr ");
    out = PutDecimal(out, std::int64_t{place->first_ptr});
    out = PutText(out, ", last ptr ");
    out = PutDecimal(out, std::int64_t{place->last_ptr});
    *out++ = '\n';
    // Only the number of nonzero bytes is shown: three of them give "list: 3 of 84 bytes are not
    // 0", and a list of zeros gets no line.
    const auto used = std::count_if(place->list.begin(), place->list.end(),
                                    [](std::byte b) { return b != std::byte{0}; });
    if (used != 0) {
      out = PutText(out, "  list: ");
      out = PutDecimal(out, std::int64_t{used});
      out = PutText(out, " of 84 bytes are not 0\n");
    }
  } else {
    out = PutText(out, "  body: neither a message (21 bytes) nor a room or floor (177 bytes)\n");
  }
  return out;
}

namespace {

void EndLines(const WalkStop& stop, const HeaderSnapshot& snapshot, std::ostream& out) {
  if (stop.end == WalkEnd::kHeaderCutOff) return;  // said with the header card
  if (stop.Complete()) {
    out << "end of chain: " << Plural(stop.cards, "card", "cards");
    // A stop of this kind counts as complete, so DumpText still answers true for it.
    if (stop.end == WalkEnd::kLinkToTail) {
      out << "; the last links to TailByte " << stop.link << ", an append cut off or under way";
    }
    out << '\n';
  } else {
    out << "stopped after " << Plural(stop.cards, "card", "cards") << " at offset "
        << stop.problem->offset << ": " << stop.problem->text << '\n';
  }
  // Stands outside the branches above, so the note follows a complete walk and a stopped one
  // alike.
  if (const std::int64_t past = snapshot.BytesPastTail(); past != 0) {
    out << "note: " << Plural(static_cast<std::uint64_t>(past), "byte", "bytes")
        << " past TailByte " << snapshot.header_card->TailByte << '\n';
  }
}

}  // namespace

Result<bool> DumpText(CardReader& reader, std::ostream& out, Progress& progress) {
  CardCursor cards = reader.Cards();
  return DumpText(reader, cards, out, progress);
}

Result<bool> DumpText(CardReader& reader, CardCursor& cards, std::ostream& out,
                      Progress& progress) {
  const HeaderSnapshot& snapshot = reader.header();
  out << "file " << ShownName(reader.name()) << ": "
      << Plural(static_cast<std::uint64_t>(snapshot.file_length), "byte", "bytes");
  if (reader.streamed()) out << " (not a regular file: read to its end, without a lock)";
  out << '\n';
  // Its header card's fields would be bytes taken for numbers, and its walk
  // a list of why they lead nowhere: check's verdict says more.
  if (!HasPlausibleHeaderCard(snapshot)) {
    out << "not a card file: " << NotACardFileReason(snapshot) << '\n';
    return false;
  }
  HeaderLine(snapshot, out);
  WriteEachCard(cards, out, progress, kCardLinesRoom, PutCardLines);
  // Must come before stop() is dereferenced. After a failed read no end lines are written, and the
  // error is the answer.
  if (cards.error()) return *cards.error();
  EndLines(*cards.stop(), snapshot, out);
  return cards.stop()->Complete();
}

Result<bool> DumpText(CardReader& reader, std::ostream& out) {
  Progress none(out, {}, {}, 0);
  return DumpText(reader, out, none);
}

}  // namespace cardfile::tool
