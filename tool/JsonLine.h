// One line of JSON Lines as `cardfile dump --json` writes them: one flat
// object of numbers, booleans, texts (strings, or {"bytes":"<hex>"} for
// texts that are not UTF-8) and arrays of numbers. Enough JSON for load to
// read a dump back, and no more: nested objects other than the byte form
// are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
  std::string text;  // the text's bytes, escapes and the byte form decoded
  std::vector<std::int64_t> numbers;
};

class JsonLine {
 public:
  // Parses line; answers why it is no such object, or nothing when it is.
  // The fields of the last line parsed stay until the next Parse, and their
  // room is kept, so that a load of many lines does not grow.
  std::optional<std::string> Parse(std::string_view line);

  // The fields of the last line parsed, in the line's order.
  std::span<const std::pair<std::string, JsonValue>> fields() const {
    return std::span(fields_).first(count_);
  }

 private:
  std::vector<std::pair<std::string, JsonValue>> fields_;
  std::size_t count_ = 0;
};

// Bytes from two lowercase or uppercase hex digits each; nothing when text
// is not such digits.
std::optional<std::string> FromHex(std::string_view text);

}  // namespace cardfile::tool
