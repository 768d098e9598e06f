// A record of the tool's JSON Lines, read by the tool's own parser (the one
// `load` reads dumps with), its fields by name: to prove that what the tool
// writes is JSON that load reads back, and to look at its fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/JsonLine.h"

namespace cardfile::testsupport {

struct JsonRecordValue {
  tool::JsonKind kind = tool::JsonKind::kNull;
  bool boolean = false;
  std::int64_t number = 0;
  std::string text;  // a string's text, or the bytes of {"bytes":"<hex>"}
  std::vector<std::int64_t> numbers;
  std::int64_t Int() const { return number; }
};

class JsonRecord {
 public:
  bool Has(const std::string& name) const { return fields_.count(name) != 0; }
  // Only a field the record has.
  const JsonRecordValue& operator[](const std::string& name) const { return fields_.at(name); }
  const std::map<std::string, JsonRecordValue>& fields() const { return fields_; }

 private:
  friend std::optional<JsonRecord> ParseRecord(std::string_view line);
  std::map<std::string, JsonRecordValue> fields_;
};

// The record on line, or nothing when the parser refuses it or a name comes
// twice.
std::optional<JsonRecord> ParseRecord(std::string_view line);

}  // namespace cardfile::testsupport
