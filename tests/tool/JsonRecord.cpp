/*
 * Turns one line of JSON into a record with its fields by name, copying out of the tool's parser
 * so that the record outlives it.
 */
#include "tests/tool/JsonRecord.h"

namespace cardfile::testsupport {

std::optional<JsonRecord> ParseRecord(std::string_view line) {
  tool::JsonLine parser;
  if (!parser.Parse(line)) return std::nullopt;
  JsonRecord record;
  for (std::size_t i = 0; i < parser.size(); ++i) {
    const tool::JsonField& field = parser[i];
    JsonRecordValue value;
    value.kind = field.value.kind;
    value.boolean = field.value.boolean;
    value.number = field.value.number;
    value.text = field.value.text;
    value.numbers.assign(field.value.numbers.begin(), field.value.numbers.end());
    // emplace keeps the first entry and returns false in second when the name is already there.
    if (!record.fields_.emplace(field.name, std::move(value)).second) return std::nullopt;
  }
  return record;
}

}  // namespace cardfile::testsupport
