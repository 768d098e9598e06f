#include "tool/LoadDump.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <span>
#include <string_view>

#include "tool/DumpJson.h"
#include "tool/JsonLine.h"

namespace cardfile::tool {
namespace {

// The oldest layout of the dump that this load reads, up to the one dump
// writes (kJsonVersion): the card records of all of them hold the fields
// that load reads (2 added the file's name to every record).
constexpr std::int64_t kFirstDumpVersion = 1;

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
  kNames,
};

constexpr std::array<std::string_view, kNames> kNameText = {
    "record",   "version",    "complete",   "kind",       "bodysize",        "datestamp",
    "startflag", "startflag_stale", "text",  "text_stale", "name",            "name_stale",
    "file_name", "file_name_stale", "first_ptr", "last_ptr", "list_nonzero", "list",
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

// What the record on one line asks for: a card to add, or nothing.
Why Record(const JsonLine& parsed, std::optional<NewCard>& card) {
  card.reset();
  const Fields line(parsed);
  const JsonValue* record = line.Field(kRecord, JsonValue::Kind::kText);
  if (record == nullptr) return "no \"record\"";
  if (record->text == "header") {
    const JsonValue* version = line.Field(kVersion, JsonValue::Kind::kNumber);
    if (version == nullptr || version->number < kFirstDumpVersion ||
        version->number > kJsonVersion) {
      return "a dump of a version other than " + std::to_string(kFirstDumpVersion) + " to " +
             std::to_string(kJsonVersion);
    }
    return std::nullopt;
  }
  if (record->text == "end") return std::nullopt;
  if (record->text != "card") return "an unknown record \"" + std::string(record->text) + "\"";
  NewCard made;
  if (Why why = CardOf(line, made)) return why;
  card = std::move(made);
  return std::nullopt;
}

}  // namespace

LoadReport LoadDump(CardWriter& writer, std::istream& in, const std::string& input_name) {
  LoadReport report;
  Result<CardBatch> batch = writer.StartBatch();
  if (!batch) {
    report.error = batch.error();
    return report;
  }
  JsonLine parsed;
  std::string text;
  std::optional<NewCard> card;
  std::uint64_t number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (text.empty()) continue;
    Why why = parsed.Parse(text);
    if (!why) why = Record(parsed, card);
    if (why) {
      report.bad_line = number;
      report.why = std::move(*why);
      return report;  // the batch goes: nothing of it is in the file
    }
    if (!card) continue;
    Result<FilePos> added = batch->Add(*card);
    if (!added) {
      report.error = added.error();
      return report;
    }
  }
  if (in.bad()) {
    report.error = MakeError(ErrorCode::kCannotRead, input_name, EIO, "read");
    return report;
  }
  Result<Appended> committed = batch->Commit();
  if (!committed) {
    report.error = committed.error();
    return report;
  }
  report.cards = committed->cards;
  return report;
}

}  // namespace cardfile::tool
