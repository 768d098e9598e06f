#include "tool/LoadDump.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <span>
#include <string_view>

#include "tool/JsonLine.h"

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

const JsonValue* Field(const JsonLine& line, std::string_view name, JsonValue::Kind kind) {
  const JsonValue* value = line.Find(name);
  return value != nullptr && value->kind == kind ? value : nullptr;
}

// A text field as the dump gives it: the text, and the stale bytes behind
// its NUL when there were any that are not 0.
Why FillText(const JsonLine& line, std::string_view name, std::span<char> field) {
  const JsonValue* text = Field(line, name, JsonValue::Kind::kText);
  if (text == nullptr) return "no text \"" + std::string(name) + "\"";
  if (text->text.find('\0') != std::string::npos) {
    return Named(name, " holds a NUL");
  }
  if (text->text.size() > field.size()) {
    return Named(name, " is longer than its ") + std::to_string(field.size()) + " bytes";
  }
  std::fill(field.begin(), field.end(), '\0');
  std::copy(text->text.begin(), text->text.end(), field.begin());
  const JsonValue* stale = line.Find(std::string(name) + "_stale");
  if (stale == nullptr) return std::nullopt;
  const std::optional<std::string> bytes =
      stale->kind == JsonValue::Kind::kText ? FromHex(stale->text) : std::nullopt;
  const std::size_t room = text->text.size() < field.size() ? field.size() - text->text.size() - 1 : 0;
  if (!bytes || bytes->size() > room) {
    return Named(std::string(name) + "_stale", " does not fit behind the text");
  }
  std::copy(bytes->begin(), bytes->end(), field.begin() + static_cast<std::ptrdiff_t>(text->text.size() + 1));
  return std::nullopt;
}

Why Position(const JsonLine& line, std::string_view name, FilePos& value) {
  const JsonValue* number = Field(line, name, JsonValue::Kind::kNumber);
  if (number == nullptr || number->number < std::numeric_limits<FilePos>::min() ||
      number->number > std::numeric_limits<FilePos>::max()) {
    return "no 32-bit number \"" + std::string(name) + "\"";
  }
  value = static_cast<FilePos>(number->number);
  return std::nullopt;
}

// The card of a card record.
Why CardOf(const JsonLine& line, NewCard& card) {
  const JsonValue* complete = Field(line, "complete", JsonValue::Kind::kBool);
  if (complete == nullptr || !complete->boolean) return "a card cut off by the end of its file";
  const JsonValue* kind = Field(line, "kind", JsonValue::Kind::kText);
  const JsonValue* bodysize = Field(line, "bodysize", JsonValue::Kind::kNumber);
  if (kind == nullptr || bodysize == nullptr) return "no \"kind\" or \"bodysize\"";
  const JsonValue* stamp = Field(line, "datestamp", JsonValue::Kind::kNumbers);
  if (stamp == nullptr || stamp->numbers.size() != 3 ||
      std::any_of(stamp->numbers.begin(), stamp->numbers.end(),
                  [](std::int64_t word) { return word < 0 || word > 0xFFFF; })) {
    return "no \"datestamp\" of three 16-bit words";
  }
  card.datestamp = DateStamp{static_cast<std::uint16_t>(stamp->numbers[0]),
                             static_cast<std::uint16_t>(stamp->numbers[1]),
                             static_cast<std::uint16_t>(stamp->numbers[2])};
  if (Why why = FillText(line, "startflag", card.startflag)) return why;
  if (kind->text == "message" && bodysize->number == kMessageBodySize) {
    MessageBodyRecord body;
    if (Why why = FillText(line, "text", body.bodytext)) return why;
    card.body = body;
    return std::nullopt;
  }
  if (kind->text == "room/floor" && bodysize->number == kPlaceBodySize) {
    PlaceBodyRecord body;
    if (Why why = FillText(line, "name", body.name)) return why;
    if (Why why = FillText(line, "file_name", body.file_name)) return why;
    if (Why why = Position(line, "first_ptr", body.first_ptr)) return why;
    if (Why why = Position(line, "last_ptr", body.last_ptr)) return why;
    const JsonValue* nonzero = Field(line, "list_nonzero", JsonValue::Kind::kNumber);
    const JsonValue* list = Field(line, "list", JsonValue::Kind::kText);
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
Why Record(const JsonLine& line, std::optional<NewCard>& card) {
  card.reset();
  const JsonValue* record = Field(line, "record", JsonValue::Kind::kText);
  if (record == nullptr) return "no \"record\"";
  if (record->text == "header") {
    const JsonValue* version = Field(line, "version", JsonValue::Kind::kNumber);
    if (version == nullptr || version->number < kFirstDumpVersion ||
        version->number > kDumpVersion) {
      return "a dump of a version other than " + std::to_string(kFirstDumpVersion) + " to " +
             std::to_string(kDumpVersion);
    }
    return std::nullopt;
  }
  if (record->text == "end") return std::nullopt;
  if (record->text != "card") return "an unknown record \"" + record->text + "\"";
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
