#include "tool/LoadDump.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <span>
#include <string_view>

#include "tool/JsonLine.h"
#include "tool/Render.h"
#include "tool/StreamLines.h"

namespace cardfile::tool {
namespace {

// The layouts of the dump that this load reads: the card records of both
// hold the same fields (2 adds the file's name to every record).
constexpr std::int64_t kFirstDumpVersion = 1;
constexpr std::int64_t kDumpVersion = 2;

using Why = std::optional<std::string>;

// "NAME" and what follows, built by appending (GCC 12 warns, wrongly, of
// overlapping copies in a chain of string additions).
std::string Named(std::string_view name, std::string_view rest) {
  std::string text = "\"";
  text.append(name).append("\"").append(rest);
  return text;
}

// The fields that load reads, each found once a line: the first field of
// its name, as a search from the line's start would find it.
enum Name : std::size_t {
  kRecord,
  kVersion,
  kComplete,
  kKind,
  kBodysize,
  kDatestamp,
  kStartflag,
  kStartflagStale,
  kText,
  kTextStale,
  kPlaceName,
  kPlaceNameStale,
  kFileName,
  kFileNameStale,
  kFirstPtr,
  kLastPtr,
  kListNonzero,
  kList,
  kCards,
  kNames,
};

constexpr std::array<std::string_view, kNames> kNameText = {
    "record",   "version",    "complete",   "kind",       "bodysize",        "datestamp",
    "startflag", "startflag_stale", "text",  "text_stale", "name",            "name_stale",
    "file_name", "file_name_stale", "first_ptr", "last_ptr", "list_nonzero", "list",
    "cards",
};

// The name's place in kNameText, or kNames; by length first, since a dump
// holds more fields than load reads.
constexpr std::size_t NameOf(std::string_view name) {
  const auto is = [&](Name which) { return name == kNameText[which]; };
  switch (name.size()) {
    case 4:
      return is(kKind) ? kKind : is(kText) ? kText : is(kPlaceName) ? kPlaceName
                                                   : is(kList)      ? kList
                                                                    : kNames;
    case 5:
      return is(kCards) ? kCards : kNames;
    case 6:
      return is(kRecord) ? kRecord : kNames;
    case 7:
      return is(kVersion) ? kVersion : kNames;
    case 8:
      return is(kComplete) ? kComplete : is(kBodysize) ? kBodysize : is(kLastPtr) ? kLastPtr
                                                                                 : kNames;
    case 9:
      return is(kDatestamp)  ? kDatestamp
             : is(kStartflag) ? kStartflag
             : is(kFileName)  ? kFileName
             : is(kFirstPtr)  ? kFirstPtr
                              : kNames;
    case 10:
      return is(kTextStale) ? kTextStale : is(kPlaceNameStale) ? kPlaceNameStale : kNames;
    case 12:
      return is(kListNonzero) ? kListNonzero : kNames;
    case 15:
      return is(kStartflagStale) ? kStartflagStale : is(kFileNameStale) ? kFileNameStale : kNames;
    default:
      return kNames;
  }
}

static_assert([] {
  for (std::size_t i = 0; i < kNames; ++i) {
    if (NameOf(kNameText[i]) != i) return false;
  }
  return NameOf("position") == kNames;
}());

class Fields {
 public:
  explicit Fields(const JsonLine& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      const std::size_t which = NameOf(line[i].name);
      if (which != kNames && found_[which] == nullptr) found_[which] = &line[i].value;
    }
  }
  const JsonValue* Find(Name name) const { return found_[name]; }
  const JsonValue* Field(Name name, JsonValue::Kind kind) const {
    const JsonValue* value = found_[name];
    return value != nullptr && value->kind == kind ? value : nullptr;
  }

 private:
  std::array<const JsonValue*, kNames> found_{};
};

// A text field as the dump gives it: the text, and the stale bytes behind
// its NUL when there were any that are not 0.
Why FillText(const Fields& line, Name name, Name stale_name, std::span<char> field) {
  const JsonValue* text = line.Field(name, JsonValue::Kind::kText);
  if (text == nullptr) return "no text \"" + std::string(kNameText[name]) + "\"";
  if (text->text.find('\0') != std::string::npos) {
    return Named(kNameText[name], " holds a NUL");
  }
  if (text->text.size() > field.size()) {
    return Named(kNameText[name], " is longer than its ") + std::to_string(field.size()) +
           " bytes";
  }
  std::fill(field.begin(), field.end(), '\0');
  std::copy(text->text.begin(), text->text.end(), field.begin());
  const JsonValue* stale = line.Find(stale_name);
  if (stale == nullptr) return std::nullopt;
  const std::optional<std::string> bytes =
      stale->kind == JsonValue::Kind::kText ? FromHex(stale->text) : std::nullopt;
  const std::size_t room = text->text.size() < field.size() ? field.size() - text->text.size() - 1 : 0;
  if (!bytes || bytes->size() > room) {
    return Named(kNameText[stale_name], " does not fit behind the text");
  }
  std::copy(bytes->begin(), bytes->end(), field.begin() + static_cast<std::ptrdiff_t>(text->text.size() + 1));
  return std::nullopt;
}

Why Position(const Fields& line, Name name, FilePos& value) {
  const JsonValue* number = line.Field(name, JsonValue::Kind::kNumber);
  if (number == nullptr || number->number < std::numeric_limits<FilePos>::min() ||
      number->number > std::numeric_limits<FilePos>::max()) {
    return "no 32-bit number \"" + std::string(kNameText[name]) + "\"";
  }
  value = static_cast<FilePos>(number->number);
  return std::nullopt;
}

// The card of a card record.
Why CardOf(const Fields& line, NewCard& card) {
  const JsonValue* complete = line.Field(kComplete, JsonValue::Kind::kBool);
  if (complete == nullptr || !complete->boolean) return "a card cut off by the end of its file";
  const JsonValue* kind = line.Field(kKind, JsonValue::Kind::kText);
  const JsonValue* bodysize = line.Field(kBodysize, JsonValue::Kind::kNumber);
  if (kind == nullptr || bodysize == nullptr) return "no \"kind\" or \"bodysize\"";
  const JsonValue* stamp = line.Field(kDatestamp, JsonValue::Kind::kNumbers);
  if (stamp == nullptr || stamp->numbers.size() != 3 ||
      std::any_of(stamp->numbers.begin(), stamp->numbers.end(),
                  [](std::int64_t word) { return word < 0 || word > 0xFFFF; })) {
    return "no \"datestamp\" of three 16-bit words";
  }
  card.datestamp = DateStamp{static_cast<std::uint16_t>(stamp->numbers[0]),
                             static_cast<std::uint16_t>(stamp->numbers[1]),
                             static_cast<std::uint16_t>(stamp->numbers[2])};
  if (Why why = FillText(line, kStartflag, kStartflagStale, card.startflag)) return why;
  if (kind->text == "message" && bodysize->number == kMessageBodySize) {
    MessageBodyRecord body;
    if (Why why = FillText(line, kText, kTextStale, body.bodytext)) return why;
    card.body = body;
    return std::nullopt;
  }
  if (kind->text == "room/floor" && bodysize->number == kPlaceBodySize) {
    PlaceBodyRecord body;
    if (Why why = FillText(line, kPlaceName, kPlaceNameStale, body.name)) return why;
    if (Why why = FillText(line, kFileName, kFileNameStale, body.file_name)) return why;
    if (Why why = Position(line, kFirstPtr, body.first_ptr)) return why;
    if (Why why = Position(line, kLastPtr, body.last_ptr)) return why;
    const JsonValue* nonzero = line.Field(kListNonzero, JsonValue::Kind::kNumber);
    const JsonValue* list = line.Field(kList, JsonValue::Kind::kText);
    if (list != nullptr) {
      const std::optional<std::string> bytes = FromHex(list->text);
      if (!bytes || bytes->size() != kListSize) return "a \"list\" that is not 84 bytes";
      std::transform(bytes->begin(), bytes->end(), body.list.begin(),
                     [](char c) { return static_cast<std::byte>(c); });
    } else if (nonzero == nullptr || nonzero->number != 0) {
      return "a list that is not zero, and not given";
    }
    card.body = body;
    return std::nullopt;
  }
  return "a card of a kind that cannot be loaded (body size " +
         std::to_string(bodysize->number) + ")";
}

enum class RecordKind { kHeader, kCard, kEnd };

// What the record on one line is, and what it asks for: a card to add, or
// for an end record the cards its dump holds.
Why Record(const JsonLine& parsed, RecordKind& kind, std::optional<NewCard>& card,
           std::uint64_t& end_cards) {
  card.reset();
  const Fields line(parsed);
  const JsonValue* record = line.Field(kRecord, JsonValue::Kind::kText);
  if (record == nullptr) return "no \"record\"";
  if (record->text == "header") {
    kind = RecordKind::kHeader;
    const JsonValue* version = line.Field(kVersion, JsonValue::Kind::kNumber);
    if (version == nullptr || version->number < kFirstDumpVersion ||
        version->number > kDumpVersion) {
      return "a dump of a version other than " + std::to_string(kFirstDumpVersion) + " to " +
             std::to_string(kDumpVersion);
    }
    return std::nullopt;
  }
  if (record->text == "end") {
    kind = RecordKind::kEnd;
    const JsonValue* cards = line.Field(kCards, JsonValue::Kind::kNumber);
    if (cards == nullptr || cards->number < 0) return "an end record without its count, \"cards\"";
    end_cards = static_cast<std::uint64_t>(cards->number);
    return std::nullopt;
  }
  if (record->text != "card") return "an unknown record \"" + std::string(record->text) + "\"";
  kind = RecordKind::kCard;
  NewCard made;
  if (Why why = CardOf(line, made)) return why;
  card = std::move(made);
  return std::nullopt;
}

// The dumps of the input, one after the other: each a header record, its
// card records and an end record that counts them. A dump cut short has no
// end record, and one whose lines went missing or came twice counts other
// cards than it holds: either is refused.
class DumpShape {
 public:
  Why Take(RecordKind kind, std::uint64_t end_cards) {
    switch (kind) {
      case RecordKind::kHeader:
        if (open_) return std::string("a header record inside a dump, before its end record");
        open_ = true;
        cards_ = 0;
        ++dumps_;
        return std::nullopt;
      case RecordKind::kCard:
        if (!open_) return std::string("a card record outside a dump, with no header record before it");
        ++cards_;
        return std::nullopt;
      case RecordKind::kEnd:
        if (!open_) return std::string("an end record with no header record before it");
        open_ = false;
        if (end_cards != cards_) {
          return "the end record counts " + Plural(end_cards, "card", "cards") + ", but its dump holds " +
                 std::to_string(cards_);
        }
        return std::nullopt;
    }
    return std::nullopt;
  }
  // Why the input may not end here.
  Why AtEnd() const {
    if (open_) return std::string("the input ends before the dump's end record: the dump was cut short");
    if (dumps_ == 0) return std::string("no dump: the input holds no header record");
    return std::nullopt;
  }

 private:
  bool open_ = false;
  std::uint64_t cards_ = 0;
  std::uint64_t dumps_ = 0;
};

// Longer than any record a dump writes can be: a room's every byte as a
// six-byte escape, and a file name of PATH_MAX bytes escaped too.
constexpr std::size_t kLongestLine = 64 * 1024;

}  // namespace

LoadReport SpoolDump(InputLines& lines, CardSpool& spool, const std::string& input_name) {
  LoadReport report;
  JsonLine parsed;
  std::string text;
  std::optional<NewCard> card;
  DumpShape shape;
  for (;;) {
    const InputLine got = lines.Next(text, kLongestLine);
    if (got == InputLine::kEnd) break;
    if (got == InputLine::kFailed) {
      report.error = MakeError(ErrorCode::kCannotRead, input_name, lines.error(), "read");
      return report;
    }
    Why why;
    if (got == InputLine::kTooLong) {
      why = "longer than any record of a dump (" + std::to_string(kLongestLine / 1024) + " KiB)";
    } else if (text.empty()) {
      continue;
    }
    RecordKind kind = RecordKind::kCard;
    std::uint64_t end_cards = 0;
    if (!why) why = parsed.Parse(text);
    if (!why) why = Record(parsed, kind, card, end_cards);
    if (!why) why = shape.Take(kind, end_cards);
    if (why) {
      report.bad_line = lines.lines();
      report.why = std::move(*why);
      return report;  // nothing is in the file
    }
    if (!card) continue;
    if (Result<bool> added = spool.Add(*card); !added) {
      report.error = added.error();
      return report;
    }
  }
  if (Why why = shape.AtEnd()) {
    report.bad_line = lines.lines() + 1;
    report.why = std::move(*why);
    return report;
  }
  report.cards = spool.cards();
  return report;
}

LoadReport AppendSpool(CardWriter& writer, CardSpool& spool) {
  LoadReport report;
  Result<Appended> committed = writer.Append(spool);
  if (committed) {
    report.cards = committed->cards;
  } else if (committed.error().step == "unlock") {
    // The header card took the cards in; only giving its lock back failed.
    report.cards = spool.cards();
    report.unlock_failed = committed.error();
  } else {
    report.cards = 0;
    report.error = committed.error();
  }
  return report;
}

LoadReport LoadDump(CardWriter& writer, std::istream& in, const std::string& input_name) {
  StreamSource stream(in);
  InputLines lines = LinesOf(in, stream);
  Result<CardSpool> spool = CardSpool::Open(writer.name());
  if (!spool) {
    LoadReport report;
    report.error = spool.error();
    return report;
  }
  const LoadReport spooled = SpoolDump(lines, *spool, input_name);
  if (!spooled.ok()) return spooled;
  return AppendSpool(writer, *spool);
}

}  // namespace cardfile::tool
