// One line of JSON Lines as `cardfile dump --json` writes them: one flat
// object of numbers, booleans, texts (strings, or {"bytes":"<hex>"} for
// texts that are not UTF-8) and arrays of numbers. Enough JSON for load to
// read a dump back, and no more: nested objects other than the byte form
// are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cardfile::tool {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kText, kNumbers };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t number = 0;
  // The text's bytes, escapes and the byte form decoded: in the line itself
  // when it held neither, otherwise in decoded.
  std::string_view text;
  std::vector<std::int64_t> numbers;
  std::string decoded;
  bool in_decoded = false;  // text lies in decoded
};

struct JsonField {
  std::string_view name;  // in the line, or in decoded_name as text is
  JsonValue value;
  std::string decoded_name;
  bool name_decoded = false;  // name lies in decoded_name
};

class JsonLine {
 public:
  // Parses line; answers why it is no such object, or nothing when it is.
  // The fields of the last line parsed stay until the next Parse, as long as
  // line does, and their room is kept, so that a load of many lines does not
  // grow.
  std::optional<std::string> Parse(std::string_view line);

  // The fields of the last line parsed, in the line's order.
  std::size_t size() const { return count_; }
  const JsonField& operator[](std::size_t i) const { return fields_[i]; }

 private:
  std::vector<JsonField> fields_;
  std::size_t count_ = 0;
};

// Bytes from two lowercase or uppercase hex digits each; nothing when text
// is not such digits.
std::optional<std::string> FromHex(std::string_view text);

}  // namespace cardfile::tool
