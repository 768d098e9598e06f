// A strict reader for one JSON value, enough to prove that the tool's --json
// lines are JSON and to look at their fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardfile::testsupport {

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;  // UTF-8
  std::vector<JsonValue> array;
  std::map<std::string, JsonValue> object;

  bool Has(const std::string& key) const { return object.count(key) != 0; }
  const JsonValue& operator[](const std::string& key) const { return object.at(key); }
  std::int64_t Int() const { return static_cast<std::int64_t>(number); }
};

// The value that text holds, or nothing when text is not exactly one JSON
// value (surrounding white space allowed).
std::optional<JsonValue> ParseJson(std::string_view text);

}  // namespace cardfile::testsupport
