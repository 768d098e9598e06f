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

Refusal Refused(std::string why) {
  return Refusal{std::move(why)};
}

// "NAME" and what follows, built by appending (GCC 12 warns, wrongly, of
// overlapping copies in a chain of string additions).
Refusal Named(std::size_t place, std::string_view rest) {
  std::string text = "\"";
  text.append(kLoadFields[place]).append("\"").append(rest);
  return Refusal{std::move(text)};
}

// A text field as the dump gives it: the text, and the stale bytes behind
// its NUL when there were any that are not 0.
LineResult<> FillText(const RecordFields& line, std::size_t name, std::size_t stale_name,
                      std::span<char> field) {
  const JsonValue* text = line.Field(name, JsonKind::kText);
  if (text == nullptr) return Refused("no text \"" + std::string(kLoadFields[name]) + "\"");
  if (text->text.find('\0') != std::string::npos) return Named(name, " holds a NUL");
  if (text->text.size() > field.size()) {
    return Named(name, " is longer than its " + std::to_string(field.size()) + " bytes");
  }
  std::fill(field.begin(), field.end(), '\0');
  std::copy(text->text.begin(), text->text.end(), field.begin());
  const JsonValue* stale = line.Find(stale_name);
  if (stale == nullptr) return {};
  const std::optional<std::string> bytes =
      stale->kind == JsonKind::kText ? FromHex(stale->text) : std::nullopt;
  const std::size_t room =
      text->text.size() < field.size() ? field.size() - text->text.size() - 1 : 0;
  if (!bytes || bytes->size() > room) return Named(stale_name, " does not fit behind the text");
  std::copy(bytes->begin(), bytes->end(),
            field.begin() + static_cast<std::ptrdiff_t>(text->text.size() + 1));
  return {};
}

LineResult<FilePos> Position(const RecordFields& line, std::size_t name) {
  const JsonValue* number = line.Field(name, JsonKind::kNumber);
  if (number == nullptr || number->number < std::numeric_limits<FilePos>::min() ||
      number->number > std::numeric_limits<FilePos>::max()) {
    return Refused("no 32-bit number \"" + std::string(kLoadFields[name]) + "\"");
  }
  return static_cast<FilePos>(number->number);
}

LineResult<> PlaceBody(const RecordFields& line, PlaceBodyRecord& body) {
  LineResult<> name = FillText(line, kLoadFields("name"), kLoadFields("name_stale"), body.name);
  if (!name) return name;
  LineResult<> file_name =
      FillText(line, kLoadFields("file_name"), kLoadFields("file_name_stale"), body.file_name);
  if (!file_name) return file_name;
  LineResult<FilePos> first = Position(line, kLoadFields("first_ptr"));
  if (!first) return first.refusal();
  LineResult<FilePos> last = Position(line, kLoadFields("last_ptr"));
  if (!last) return last.refusal();
  body.first_ptr = *first;
  body.last_ptr = *last;
  const JsonValue* nonzero = line.Field(kLoadFields("list_nonzero"), JsonKind::kNumber);
  const JsonValue* list = line.Field(kLoadFields("list"), JsonKind::kText);
  if (list != nullptr) {
    const std::optional<std::string> bytes = FromHex(list->text);
    if (!bytes || bytes->size() != kListSize) return Refused("a \"list\" that is not 84 bytes");
    std::transform(bytes->begin(), bytes->end(), body.list.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
  } else if (nonzero == nullptr || nonzero->number != 0) {
    return Refused("a list that is not zero, and not given");
  }
  return {};
}

// The card of a card record, made in card (a copy of a card is a tenth of
// the time a line takes).
LineResult<> CardOf(const RecordFields& line, NewCard& card) {
  const JsonValue* complete = line.Field(kLoadFields("complete"), JsonKind::kBool);
  if (complete == nullptr || !complete->boolean) {
    return Refused("a card cut off by the end of its file");
  }
  const JsonValue* kind = line.Field(kLoadFields("kind"), JsonKind::kText);
  const JsonValue* bodysize = line.Field(kLoadFields("bodysize"), JsonKind::kNumber);
  if (kind == nullptr || bodysize == nullptr) return Refused("no \"kind\" or \"bodysize\"");
  const JsonValue* stamp = line.Field(kLoadFields("datestamp"), JsonKind::kNumbers);
  if (stamp == nullptr || stamp->numbers.size() != 3 ||
      std::any_of(stamp->numbers.begin(), stamp->numbers.end(),
                  [](std::int64_t word) { return word < 0 || word > 0xFFFF; })) {
    return Refused("no \"datestamp\" of three 16-bit words");
  }
  card.datestamp = DateStamp{static_cast<std::uint16_t>(stamp->numbers[0]),
                             static_cast<std::uint16_t>(stamp->numbers[1]),
                             static_cast<std::uint16_t>(stamp->numbers[2])};
  LineResult<> flag =
      FillText(line, kLoadFields("startflag"), kLoadFields("startflag_stale"), card.startflag);
  if (!flag) return flag;
  if (kind->text == "message" && bodysize->number == kMessageBodySize) {
    return FillText(line, kLoadFields("text"), kLoadFields("text_stale"),
                    card.body.emplace<MessageBodyRecord>().bodytext);
  }
  if (kind->text == "room/floor" && bodysize->number == kPlaceBodySize) {
    return PlaceBody(line, card.body.emplace<PlaceBodyRecord>());
  }
  return Refused("a card of a kind that cannot be loaded (body size " +
                 std::to_string(bodysize->number) + ")");
}

}  // namespace

RecordFields::RecordFields(const JsonLine& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const JsonField& field = line[i];
    Offer(kLoadFields.Find(field.name), field.value);
  }
}

LineResult<std::optional<NewCard>> ReadRecord(const RecordFields& line) {
  const JsonValue* record = line.Field(kLoadFields("record"), JsonKind::kText);
  if (record == nullptr) return Refused("no \"record\"");
  if (record->text == "header") {
    const JsonValue* version = line.Field(kLoadFields("version"), JsonKind::kNumber);
    if (version == nullptr || version->number < kFirstDumpVersion ||
        version->number > kJsonVersion) {
      return Refused("a dump of a version other than " + std::to_string(kFirstDumpVersion) +
                     " to " + std::to_string(kJsonVersion));
    }
    return std::optional<NewCard>();
  }
  if (record->text == "end") return std::optional<NewCard>();
  if (record->text != "card") {
    return Refused("an unknown record \"" + std::string(record->text) + "\"");
  }
  LineResult<std::optional<NewCard>> card = std::optional<NewCard>(NewCard());
  if (LineResult<> made = CardOf(line, **card); !made) return made.refusal();
  return card;
}

LineResult<std::optional<NewCard>> ReadRecord(JsonLine& parser, std::string_view line) {
  if (LineResult<> parsed = parser.Parse(line); !parsed) return parsed.refusal();
  return ReadRecord(RecordFields(parser));
}

LoadReport LoadDump(CardWriter& writer, std::istream& in, const std::string& input_name) {
  LoadReport report;
  Result<CardBatch> batch = writer.StartBatch();
  if (!batch) {
    report.error = batch.error();
    return report;
  }
  JsonLine parser;
  std::string text;
  std::uint64_t number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (text.empty()) continue;
    LineResult<std::optional<NewCard>> record = ReadRecord(parser, text);
    if (!record) {
      report.bad_line = number;
      report.why = record.why();
      return report;  // the batch goes: nothing of it is in the file
    }
    if (!*record) continue;
    Result<FilePos> added = batch->Add(**record);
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
