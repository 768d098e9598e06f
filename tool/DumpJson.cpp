#include "tool/DumpJson.h"

#include <algorithm>
#include <string>

#include "tool/BlockWriter.h"
#include "tool/Render.h"

namespace cardfile::tool {
namespace {

const char* Bool(bool value) {
  return value ? "true" : "false";
}

const char* KindName(BodyKind kind) {
  switch (kind) {
    case BodyKind::kMessage:
      return "message";
    case BodyKind::kPlace:
      return "room/floor";
    case BodyKind::kOther:
      break;
  }
  return "other";
}

void HeaderRecord(const CardReader& reader, std::ostream& out) {
  const HeaderSnapshot& snapshot = reader.header();
  out << R"({"record":"header","version":)" << kJsonVersion << R"(,"file":)"
      << JsonText(reader.name()) << R"(,"length":)" << snapshot.file_length << R"(,"stream":)"
      << Bool(reader.streamed());
  if (!snapshot.header_card) {
    out << R"(,"complete":false,"bytes":)" << snapshot.header_bytes << "}\n";
    return;
  }
  const HeaderCardRecord& h = *snapshot.header_card;
  out << R"(,"complete":true,"HeadCard":)" << h.HeadCard << R"(,"HeadByte":)" << h.HeadByte
      << R"(,"TailCard":)" << h.TailCard << R"(,"TailByte":)" << h.TailByte << R"(,"FileType":)"
      << unsigned{h.FileType} << R"(,"MaxSize":)" << h.MaxSize << "}\n";
}

// Room for the longest record of one card: a room whose texts are all
// escapes.
constexpr std::size_t kCardRecordRoom = 1024 + 2 * MaxJsonText(kFileNameSize);

char* CardRecord(const ChainCard& card, char* out) {
  out = PutText(out, R"({"record":"card","position":)");
  out = PutDecimal(out, std::int64_t{card.position});
  out = PutText(out, R"(,"complete":)");
  out = PutText(out, Bool(card.Whole()));
  if (!card.Whole()) {
    out = PutText(out, R"(,"bytes":)");
    out = PutDecimal(out, std::uint64_t{card.header_bytes + card.body_bytes});
  }
  if (!card.HeaderWhole()) return PutText(out, "}\n");
  const CardHeaderRecord& head = card.header;
  out = PutText(out, R"(,"nxt_infile":)");
  out = PutDecimal(out, std::int64_t{head.nxt_infile});
  out = PutText(out, R"(,"prv_infile":)");
  out = PutDecimal(out, std::int64_t{head.prv_infile});
  const CivilTime stamp = CivilTimeOf(head.datestamp);
  out = PutText(out, R"(,"date":")");
  out = PutStampDate(out, stamp);
  out = PutText(out, R"(","time":")");
  out = PutStampTime(out, stamp);
  out = PutText(out, R"(","datestamp":[)");
  out = PutDecimal(out, std::uint64_t{head.datestamp.date});
  *out++ = ',';
  out = PutDecimal(out, std::uint64_t{head.datestamp.minutes});
  *out++ = ',';
  out = PutDecimal(out, std::uint64_t{head.datestamp.millis});
  out = PutText(out, R"(],"bodysize":)");
  out = PutDecimal(out, std::uint64_t{head.bodysize});
  out = PutText(out, R"(,"startflag":)");
  out = PutJsonText(out, FieldText(head.startflag));
  out = PutText(out, R"(,"kind":")");
  out = PutText(out, KindName(card.kind));
  *out++ = '"';
  if (const MessageBodyRecord* message = card.message()) {
    out = PutText(out, R"(,"text":)");
    out = PutJsonText(out, FieldText(message->bodytext));
  } else if (const PlaceBodyRecord* place = card.place()) {
    const auto used = std::count_if(place->list.begin(), place->list.end(),
                                    [](std::byte b) { return b != std::byte{0}; });
    out = PutText(out, R"(,"name":)");
    out = PutJsonText(out, FieldText(place->name));
    out = PutText(out, R"(,"file_name":)");
    out = PutJsonText(out, FieldText(place->file_name));
    out = PutText(out, R"(,"first_ptr":)");
    out = PutDecimal(out, std::int64_t{place->first_ptr});
    out = PutText(out, R"(,"last_ptr":)");
    out = PutDecimal(out, std::int64_t{place->last_ptr});
    out = PutText(out, R"(,"list_nonzero":)");
    out = PutDecimal(out, std::int64_t{used});
  }
  return PutText(out, "}\n");
}

void EndRecord(const WalkStop& stop, const HeaderSnapshot& snapshot, std::ostream& out) {
  out << R"({"record":"end","cards":)" << stop.cards << R"(,"complete":)" << Bool(stop.Complete());
  if (stop.end == WalkEnd::kHeaderCutOff) {
    out << "}\n";
    return;
  }
  out << R"(,"link_to_tail":)" << Bool(stop.end == WalkEnd::kLinkToTail);
  if (stop.problem) {
    out << R"(,"offset":)" << stop.problem->offset << R"(,"problem":)"
        << JsonText(stop.problem->text);
  }
  out << R"(,"past_tail":)" << snapshot.BytesPastTail() << "}\n";
}

}  // namespace

Result<bool> DumpJson(CardReader& reader, std::ostream& out, Progress& progress) {
  const HeaderSnapshot& snapshot = reader.header();
  HeaderRecord(reader, out);
  CardCursor cards = reader.Cards();
  WriteEachCard(cards, out, progress, kCardRecordRoom, CardRecord);
  if (cards.error()) return *cards.error();
  EndRecord(*cards.stop(), snapshot, out);
  return cards.stop()->Complete();
}

Result<bool> DumpJson(CardReader& reader, std::ostream& out) {
  Progress none(out, {}, {}, 0);
  return DumpJson(reader, out, none);
}

}  // namespace cardfile::tool
