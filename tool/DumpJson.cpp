#include "tool/DumpJson.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "tool/BlockWriter.h"
#include "tool/CheckReport.h"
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
  if (!HasPlausibleHeaderCard(snapshot)) out << R"(,"card_file":false)";
  if (!snapshot.header_card) {
    out << R"(,"complete":false,"bytes":)" << snapshot.header_bytes << "}\n";
    return;
  }
  const HeaderCardRecord& h = *snapshot.header_card;
  out << R"(,"complete":true,"HeadCard":)" << h.HeadCard << R"(,"HeadByte":)" << h.HeadByte
      << R"(,"TailCard":)" << h.TailCard << R"(,"TailByte":)" << h.TailByte << R"(,"FileType":)"
      << unsigned{h.FileType} << R"(,"MaxSize":)" << h.MaxSize << "}\n";
}

// Numbers as text, the last few remembered. A sound chain names every
// card's position three times: as its own position, as the nxt_infile of the
// card before and as the prv_infile of the card after; with the last three
// numbers kept, two of the three are copied rather than written digit by
// digit.
class RecentNumbers {
 public:
  char* Put(char* out, std::int64_t value) {
    for (const Entry& entry : entries_) {
      if (entry.size != 0 && entry.value == value) {
        std::memcpy(out, entry.text, sizeof entry.text);  // whole, for a fixed-size copy
        return out + entry.size;
      }
    }
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    entry.value = value;
    entry.size = static_cast<std::size_t>(PutDecimal(entry.text, value) - entry.text);
    std::memcpy(out, entry.text, sizeof entry.text);
    return out + entry.size;
  }

 private:
  static constexpr std::size_t kEntries = 3;
  struct Entry {
    std::int64_t value = 0;
    std::size_t size = 0;  // 0: nothing kept yet
    char text[24];         // a whole int64 and room to copy 24 bytes
  };
  static_assert(kMaxDecimal <= sizeof(Entry::text));
  Entry entries_[kEntries];
  std::size_t next_ = 0;
};

// The bytes behind a text's NUL, when any of them is not 0: stale bytes of
// an earlier, longer text, which a load needs to give back every byte.
char* PutStale(char* out, std::string_view name, std::span<const char> field) {
  const std::size_t text = FieldText(field).size();
  if (text + 1 >= field.size()) return out;
  std::span<const char> behind = field.subspan(text + 1);
  // Zeros at the end go without saying.
  while (!behind.empty() && behind.back() == '\0') behind = behind.first(behind.size() - 1);
  if (behind.empty()) return out;
  out = PutText(out, ",\"");
  out = PutText(out, name);
  out = PutText(out, "_stale\":\"");
  out = PutHex(out, std::as_bytes(behind));
  *out++ = '"';
  return out;
}

}  // namespace

// Writes the record of each card of one file. What several cards in a row
// share is written once and copied: the file's name, the numbers of the
// links, the body sizes, and the date stamp and start flag, which cards
// appended in one go have alike.
class CardRecords {
 public:
  explicit CardRecords(std::string_view file_name) : file_(JsonText(file_name)) {}

  // Room for the longest record: a room whose texts are all escapes, with
  // stale bytes behind its NULs and a list that is not zero.
  std::size_t Room() const {
    return 1536 + 2 * MaxJsonText(kFileNameSize) + 2 * (kNameSize + kFileNameSize + kListSize) +
           file_.size();
  }

  char* Put(const ChainCard& card, char* out) {
    out = PutText(out, R"({"record":"card","file":)");
    out = PutText(out, file_);
    out = PutText(out, R"(,"position":)");
    out = numbers_.Put(out, card.position);
    out = PutText(out, R"(,"complete":)");
    out = PutText(out, Bool(card.Whole()));
    if (!card.Whole()) {
      out = PutText(out, R"(,"bytes":)");
      out = PutDecimal(out, std::uint64_t{card.header_bytes + card.body_bytes});
    }
    if (!card.HeaderWhole()) return PutText(out, "}\n");
    const CardHeaderRecord& head = card.header;
    out = PutText(out, R"(,"nxt_infile":)");
    out = numbers_.Put(out, head.nxt_infile);
    out = PutText(out, R"(,"prv_infile":)");
    out = numbers_.Put(out, head.prv_infile);
    out = PutStampFields(out, head.datestamp);
    out = PutText(out, R"(,"bodysize":)");
    out = sizes_.Put(out, head.bodysize);
    out = PutText(out, R"(,"startflag":)");
    out = PutStartFlag(out, head.startflag);
    out = PutStale(out, "startflag", head.startflag);
    out = PutText(out, R"(,"kind":")");
    out = PutText(out, KindName(card.kind));
    *out++ = '"';
    if (const MessageBodyRecord* message = card.message()) {
      out = PutText(out, R"(,"text":)");
      out = PutJsonText(out, FieldText(message->bodytext));
      out = PutStale(out, "text", message->bodytext);
    } else if (const PlaceBodyRecord* place = card.place()) {
      const auto used = std::count_if(place->list.begin(), place->list.end(),
                                      [](std::byte b) { return b != std::byte{0}; });
      out = PutText(out, R"(,"name":)");
      out = PutJsonText(out, FieldText(place->name));
      out = PutStale(out, "name", place->name);
      out = PutText(out, R"(,"file_name":)");
      out = PutJsonText(out, FieldText(place->file_name));
      out = PutStale(out, "file_name", place->file_name);
      out = PutText(out, R"(,"first_ptr":)");
      out = PutDecimal(out, std::int64_t{place->first_ptr});
      out = PutText(out, R"(,"last_ptr":)");
      out = PutDecimal(out, std::int64_t{place->last_ptr});
      out = PutText(out, R"(,"list_nonzero":)");
      out = PutDecimal(out, std::int64_t{used});
      if (used != 0) {
        out = PutText(out, R"(,"list":")");
        out = PutHex(out, place->list);
        *out++ = '"';
      }
    }
    return PutText(out, "}\n");
  }

  const std::string& file() const { return file_; }

 private:
  // ,"date":"yyyy-mm-dd","time":"hh:mm:ss.cc","datestamp":[d,m,ms]
  char* PutStampFields(char* out, const DateStamp& stamp) {
    if (stamp_size_ == 0 || !(stamp == stamp_)) {
      char* at = stamp_text_;
      const CivilTime time = CivilTimeOf(stamp);
      at = PutText(at, R"(,"date":")");
      at = PutStampDate(at, time);
      at = PutText(at, R"(","time":")");
      at = PutStampTime(at, time);
      at = PutText(at, R"(","datestamp":[)");
      at = PutDecimal(at, std::uint64_t{stamp.date});
      *at++ = ',';
      at = PutDecimal(at, std::uint64_t{stamp.minutes});
      *at++ = ',';
      at = PutDecimal(at, std::uint64_t{stamp.millis});
      *at++ = ']';
      stamp_ = stamp;
      stamp_size_ = static_cast<std::size_t>(at - stamp_text_);
    }
    std::memcpy(out, stamp_text_, stamp_size_);
    return out + stamp_size_;
  }

  char* PutStartFlag(char* out, const std::array<char, kStartFlagSize>& flag) {
    if (flag_size_ == 0 || flag != flag_) {
      flag_ = flag;
      flag_size_ = static_cast<std::size_t>(PutJsonText(flag_text_, FieldText(flag)) - flag_text_);
    }
    std::memcpy(out, flag_text_, flag_size_);
    return out + flag_size_;
  }

  std::string file_;
  RecentNumbers numbers_;
  RecentNumbers sizes_;  // two sizes in a file that holds rooms and messages
  DateStamp stamp_{};
  std::size_t stamp_size_ = 0;
  char stamp_text_[64 + 3 * kMaxDecimal + 2 * kMaxStamp];
  std::array<char, kStartFlagSize> flag_{};
  std::size_t flag_size_ = 0;
  char flag_text_[MaxJsonText(kStartFlagSize)];
};

namespace {

void EndRecord(const WalkStop& stop, const HeaderSnapshot& snapshot, std::string_view file,
               std::ostream& out) {
  out << R"({"record":"end","file":)" << file << R"(,"cards":)" << stop.cards << R"(,"complete":)"
      << Bool(stop.Complete());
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
  CardCursor cards = reader.Cards();
  return DumpJson(reader, cards, out, progress);
}

Result<bool> DumpJson(CardReader& reader, CardCursor& cards, std::ostream& out,
                      Progress& progress) {
  const HeaderSnapshot& snapshot = reader.header();
  HeaderRecord(reader, out);
  if (!HasPlausibleHeaderCard(snapshot)) {
    // No walk: check's verdict, in the end record that would tell of it.
    out << R"({"record":"end","file":)" << JsonText(reader.name())
        << R"(,"cards":0,"complete":false,"card_file":false,"problem":)"
        << JsonText("not a card file: " + NotACardFileReason(snapshot)) << "}\n";
    return false;
  }
  CardRecords records(reader.name());
  WriteEachCard(cards, out, progress, records.Room(),
                [&records](const ChainCard& card, char* room) { return records.Put(card, room); });
  if (cards.error()) return *cards.error();
  EndRecord(*cards.stop(), snapshot, records.file(), out);
  return cards.stop()->Complete();
}

Result<bool> DumpJson(CardReader& reader, std::ostream& out) {
  Progress none(out, {}, {}, 0);
  return DumpJson(reader, out, none);
}

CardRecordWriter::CardRecordWriter(std::string_view file_name)
    : records_(std::make_unique<CardRecords>(file_name)) {}

CardRecordWriter::~CardRecordWriter() = default;

std::size_t CardRecordWriter::Room() const {
  return records_->Room();
}

char* CardRecordWriter::Put(const ChainCard& card, char* out) {
  return records_->Put(card, out);
}

}  // namespace cardfile::tool
