#include "tool/DumpJson.h"

#include <algorithm>
#include <string>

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

void CardRecord(const ChainCard& card, std::ostream& out) {
  out << R"({"record":"card","position":)" << card.position << R"(,"complete":)"
      << Bool(card.Whole());
  if (!card.Whole()) out << R"(,"bytes":)" << card.header_bytes + card.body_bytes;
  if (!card.HeaderWhole()) {
    out << "}\n";
    return;
  }
  const CardHeaderRecord& head = card.header;
  const std::string stamp = FormatStamp(head.datestamp);
  out << R"(,"nxt_infile":)" << head.nxt_infile << R"(,"prv_infile":)" << head.prv_infile
      << R"(,"date":)" << JsonText(stamp.substr(0, stamp.find(' '))) << R"(,"time":)"
      << JsonText(stamp.substr(stamp.find(' ') + 1)) << R"(,"datestamp":[)" << head.datestamp.date
      << ',' << head.datestamp.minutes << ',' << head.datestamp.millis << R"(],"bodysize":)"
      << head.bodysize << R"(,"startflag":)" << JsonText(FieldText(head.startflag))
      << R"(,"kind":")" << KindName(card.kind) << '"';
  if (const MessageBodyRecord* message = card.message()) {
    out << R"(,"text":)" << JsonText(FieldText(message->bodytext));
  } else if (const PlaceBodyRecord* place = card.place()) {
    const auto used = std::count_if(place->list.begin(), place->list.end(),
                                    [](std::byte b) { return b != std::byte{0}; });
    out << R"(,"name":)" << JsonText(FieldText(place->name)) << R"(,"file_name":)"
        << JsonText(FieldText(place->file_name)) << R"(,"first_ptr":)" << place->first_ptr
        << R"(,"last_ptr":)" << place->last_ptr << R"(,"list_nonzero":)" << used;
  }
  out << "}\n";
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

ReaderResult<bool> DumpJson(CardReader& reader, std::ostream& out) {
  const HeaderSnapshot& snapshot = reader.header();
  HeaderRecord(reader, out);
  CardCursor cards = reader.Cards();
  while (cards.Next()) CardRecord(cards.card(), out);
  if (cards.error()) return *cards.error();
  EndRecord(*cards.stop(), snapshot, out);
  return cards.stop()->Complete();
}

}  // namespace cardfile::tool
