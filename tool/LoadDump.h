// `cardfile load`: the cards of a dump (`cardfile dump --json`) appended to
// a card file as one batch, all or nothing.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "cardfile/CardWriter.h"
#include "cardfile/InputLines.h"
#include "cardfile/Result.h"
#include "tool/JsonLine.h"
#include "tool/LineResult.h"

namespace cardfile::tool {

struct LoadReport {
  std::uint64_t cards = 0;  // appended; 0 unless the whole load went in
  // A line that is no record of a dump, no card a load can make, or out of
  // the dump's shape (a header record closed by an end record that counts
  // its cards; the input ending after one): its number (from 1; one past
  // the last line when the input ended too soon) and why. Nothing was
  // appended then.
  std::uint64_t bad_line = 0;
  std::string why;
  // A failure of the writer, the spool or reading the input. Nothing was
  // appended.
  std::optional<Error> error;
  // The batch reached the header card, but a step after it failed: giving
  // its lock back ("unlock"), or the barrier after it ("sync header card"),
  // so that the cards may not outlive a power cut. The cards are in.
  std::optional<Error> late_failure;
  bool ok() const { return bad_line == 0 && !error; }
};

// Reads every line of lines into spool, a line at a time (a line longer
// than any record is refused without being held), and checks the dump's
// shape. No card file is touched: the spool's cards go in afterwards.
LoadReport SpoolDump(InputLines& lines, CardSpool& spool, const std::string& input_name);
// Appends the spooled cards to writer as one batch.
LoadReport AppendSpool(CardWriter& writer, CardSpool& spool);

// Both, reading in, before writer's header card is locked. input_name names
// in for errors.
LoadReport LoadDump(CardWriter& writer, std::istream& in, const std::string& input_name);

// The fields of a record that load reads; a dump holds more.
inline constexpr JsonNames kLoadFields(std::to_array<std::string_view>({
    "record",    "version",         "complete",  "kind",       "bodysize",     "datestamp",
    "startflag", "startflag_stale", "text",      "text_stale", "name",         "name_stale",
    "file_name", "file_name_stale", "first_ptr", "last_ptr",   "list_nonzero", "list",
    "cards",
}));

// The fields of one record that load reads, each the first of its name in
// the line, as a search from the line's start finds it; a second of a name
// load reads is told (twice()), and ReadRecord refuses the line. It keeps pointers
// to the values: valid while they are (a JsonLine's, until its next line).
class RecordFields {
 public:
  RecordFields() = default;
  explicit RecordFields(const JsonLine& line);

  // Gives the field at place in kLoadFields the value, unless a field of
  // that name came before: then the line names it twice (twice()).
  void Offer(std::size_t place, const JsonValue& value) {
    if (place >= kLoadFields.size()) return;
    if (Has(place)) {
      if (twice_ == kLoadFields.size()) twice_ = place;
      return;
    }
    found_ |= std::uint32_t{1} << place;
    values_[place] = &value;
  }
  // The first field of kLoadFields that the line names twice, or
  // kLoadFields.size(): a dump names each field once, and which of two a
  // load should take no line can say.
  std::size_t twice() const { return twice_; }
  // The field, or null when the line has none of that name.
  const JsonValue* Find(std::size_t place) const { return Has(place) ? values_[place] : nullptr; }
  // The same, but null too when the field's value is of another kind.
  const JsonValue* Field(std::size_t place, JsonKind kind) const {
    const JsonValue* value = Find(place);
    return value != nullptr && value->kind == kind ? value : nullptr;
  }

 private:
  bool Has(std::size_t place) const { return (found_ >> place & 1) != 0; }

  // Only the values of the places found are set: a line reads a dozen of
  // them, and clearing them all costs as much.
  std::uint32_t found_ = 0;  // a bit for each place
  std::size_t twice_ = kLoadFields.size();
  std::array<const JsonValue*, kLoadFields.size()> values_;
  static_assert(kLoadFields.size() <= 32);
};

// What one record asks load for: a card to add, or nothing (the header and
// the end of a walk); or why load refuses it.
LineResult<std::optional<NewCard>> ReadRecord(const RecordFields& line);
// The same of a line, read with parser.
LineResult<std::optional<NewCard>> ReadRecord(JsonLine& parser, std::string_view line);

}  // namespace cardfile::tool
