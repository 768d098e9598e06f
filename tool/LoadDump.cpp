#include "tool/LoadDump.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <span>
#include <string_view>

#include "tool/DumpJson.h"
#include "tool/JsonLine.h"
#include "tool/Render.h"
#include "tool/StreamLines.h"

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
  if (line.twice() != kLoadFields.size()) {
    return Named(line.twice(), " comes twice in the line");
  }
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

namespace {

// The dumps of the input, one after the other: each a header record, its
// card records and an end record that counts them. A dump cut short has no
// end record, and one whose lines went missing or came twice counts other
// cards than it holds: either is refused. Takes each record that ReadRecord
// let pass.
class DumpShape {
 public:
  LineResult<> Take(const RecordFields& line) {
    const JsonValue* record = line.Field(kLoadFields("record"), JsonKind::kText);
    if (record == nullptr) return Refused("no \"record\"");
    if (record->text == "header") {
      if (open_) return Refused("a header record inside a dump, before its end record");
      open_ = true;
      cards_ = 0;
      ++dumps_;
      return {};
    }
    if (record->text == "card") {
      if (!open_) return Refused("a card record outside a dump, with no header record before it");
      ++cards_;
      return {};
    }
    if (!open_) return Refused("an end record with no header record before it");
    open_ = false;
    const JsonValue* cards = line.Field(kLoadFields("cards"), JsonKind::kNumber);
    if (cards == nullptr || cards->number < 0) {
      return Refused("an end record without its count, \"cards\"");
    }
    if (static_cast<std::uint64_t>(cards->number) != cards_) {
      return Refused("the end record counts " +
                     Plural(static_cast<std::uint64_t>(cards->number), "card", "cards") +
                     ", but its dump holds " + std::to_string(cards_));
    }
    return {};
  }
  // Why the input may not end here.
  LineResult<> AtEnd() const {
    if (open_)
      return Refused("the input ends before the dump's end record: the dump was cut short");
    if (dumps_ == 0) return Refused("no dump: the input holds no header record");
    return {};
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
  JsonLine parser;
  std::string text;
  DumpShape shape;
  const auto refuse = [&](std::uint64_t line, std::string why) {
    report.bad_line = line;
    report.why = std::move(why);
    return report;  // nothing is in the file
  };
  for (;;) {
    const InputLine got = lines.Next(text, kLongestLine);
    if (got == InputLine::kEnd) break;
    if (got == InputLine::kFailed) {
      report.error = MakeError(ErrorCode::kCannotRead, input_name, lines.error(), "read");
      return report;
    }
    if (got == InputLine::kTooLong) {
      return refuse(lines.lines(), "longer than any record of a dump (" +
                                       std::to_string(kLongestLine / 1024) + " KiB)");
    }
    if (text.empty()) continue;
    if (LineResult<> parsed = parser.Parse(text); !parsed) {
      return refuse(lines.lines(), parsed.why());
    }
    const RecordFields fields(parser);
    LineResult<std::optional<NewCard>> record = ReadRecord(fields);
    if (!record) return refuse(lines.lines(), record.why());
    if (LineResult<> placed = shape.Take(fields); !placed) {
      return refuse(lines.lines(), placed.why());
    }
    if (!*record) continue;
    if (Result<void> added = spool.Add(**record); !added) {
      report.error = added.error();
      return report;
    }
  }
  if (LineResult<> ended = shape.AtEnd(); !ended) return refuse(lines.lines() + 1, ended.why());
  report.cards = spool.cards();
  return report;
}

LoadReport AppendSpool(CardWriter& writer, CardSpool& spool) {
  LoadReport report;
  Result<Appended> committed = writer.Append(spool);
  if (committed) {
    report.cards = committed->cards;
  } else if (committed.error().step == "unlock" || committed.error().step == "sync header card") {
    // The header card took the cards in; only a step after it failed.
    report.cards = spool.cards();
    report.late_failure = committed.error();
  } else {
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
