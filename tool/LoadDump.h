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
#include "cardfile/Result.h"
#include "tool/JsonLine.h"
#include "tool/LineResult.h"

namespace cardfile::tool {

struct LoadReport {
  std::uint64_t cards = 0;  // appended; 0 unless the whole load went in
  // A line that is no record of a dump, or no card a load can make: its
  // number (from 1) and why. Nothing was appended then.
  std::uint64_t bad_line = 0;
  std::string why;
  // A failure of the writer or of reading the input. Nothing was appended.
  std::optional<Error> error;
  bool ok() const { return bad_line == 0 && !error; }
};

// Reads the records from in, a line at a time, and adds every card to one
// batch of writer, which goes past TailByte as it comes; only after the
// last line are the old tail's link and the header card written. Memory
// stays the same whatever the input's length. input_name names in for
// errors.
LoadReport LoadDump(CardWriter& writer, std::istream& in, const std::string& input_name);

// The fields of a record that load reads; a dump holds more.
inline constexpr JsonNames kLoadFields(std::to_array<std::string_view>({
    "record",
    "version",
    "complete",
    "kind",
    "bodysize",
    "datestamp",
    "startflag",
    "startflag_stale",
    "text",
    "text_stale",
    "name",
    "name_stale",
    "file_name",
    "file_name_stale",
    "first_ptr",
    "last_ptr",
    "list_nonzero",
    "list",
}));

// The fields of one record that load reads, each the first of its name in
// the line, as a search from the line's start finds it. It keeps pointers
// to the values: valid while they are (a JsonLine's, until its next line).
class RecordFields {
 public:
  RecordFields() = default;
  explicit RecordFields(const JsonLine& line);

  // Gives the field at place in kLoadFields the value, unless a field of
  // that name came before.
  void Offer(std::size_t place, const JsonValue& value) {
    if (place >= kLoadFields.size() || Has(place)) return;
    found_ |= std::uint32_t{1} << place;
    values_[place] = &value;
  }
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
  std::array<const JsonValue*, kLoadFields.size()> values_;
  static_assert(kLoadFields.size() <= 32);
};

// What one record asks load for: a card to add, or nothing (the header and
// the end of a walk); or why load refuses it.
LineResult<std::optional<NewCard>> ReadRecord(const RecordFields& line);
// The same of a line, read with parser.
LineResult<std::optional<NewCard>> ReadRecord(JsonLine& parser, std::string_view line);

}  // namespace cardfile::tool
