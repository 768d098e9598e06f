// One line of JSON Lines as `cardfile dump --json` writes them: one flat
// object of numbers, booleans, null, texts (strings, or {"bytes":"<hex>"} for
// texts that are not UTF-8) and arrays of numbers. Enough JSON for load to
// read a dump back and for the tests to read what dump writes, and no more:
// nested objects other than the byte form are refused, numbers are integers
// of 64 bits.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tool/LineResult.h"

namespace cardfile::tool {

enum class JsonKind { kNull, kBool, kNumber, kText, kNumbers };

// A field's value. Its views lie in the line and in its parser: valid until
// the parser's next Parse, and while the line lives.
struct JsonValue {
  JsonKind kind = JsonKind::kNull;
  bool boolean = false;     // kBool
  std::int64_t number = 0;  // kNumber
  // kText: the text's bytes, with its escapes or its byte form decoded.
  std::string_view text;
  std::span<const std::int64_t> numbers;  // kNumbers
};

struct JsonField {
  std::string_view name;  // escapes decoded
  JsonValue value;
};

class JsonLine {
 public:
  // Parses line (one line, without its newline; spaces, tabs and carriage
  // returns may stand between the tokens). Its fields stay until the next
  // Parse, as long as line does; the parser's room is kept from line to
  // line, so that a load of many lines does not grow.
  LineResult<> Parse(std::string_view line);

  // The fields of the last line parsed, in the line's order (a name may
  // come twice); none after a refused line.
  std::size_t size() const { return fields_.size(); }
  const JsonField& operator[](std::size_t i) const { return fields_[i]; }

 private:
  // An array's numbers while its line is read: the numbers' vector may
  // still grow, so the field gets its view once the line is read whole.
  struct Numbers {
    std::size_t field = 0;
    std::size_t first = 0;
    std::size_t count = 0;
  };
  class Scanner;  // reads the line's tokens

  LineResult<> Fields(Scanner& in);

  // The texts of the line that held an escape or were bytes, one after
  // another. A text decoded is never longer than in the line, so with room
  // for the whole line reserved before it is read, no view into it moves.
  std::string decoded_;
  std::vector<std::int64_t> numbers_;  // the numbers of every array of the line
  std::vector<Numbers> arrays_;
  std::vector<JsonField> fields_;
};

// A fixed set of field names and their places in it, looked up through a
// table that the compiler fills: a name's place costs its length and two of
// its bytes, and one comparison.
//
//   constexpr JsonNames kNames(std::to_array<std::string_view>({"record", "kind"}));
//   kNames.Find(field.name);  // 0, 1, or kNames.size() for any other name
//   kNames("kind");           // 1; a name outside the set does not compile
template <std::size_t N>
class JsonNames {
 public:
  consteval explicit JsonNames(const std::array<std::string_view, N>& names) : names_(names) {
    for (std::size_t place = 0; place < N; ++place) {
      if (names[place].empty()) throw "an empty name";
      std::size_t slot = Hash(names[place]);
      while (slots_[slot] != 0) {
        if (names_[slots_[slot] - 1] == names[place]) throw "a name given twice";
        slot = (slot + 1) % kSlots;
      }
      slots_[slot] = static_cast<std::uint8_t>(place + 1);
    }
  }

  static constexpr std::size_t size() { return N; }
  std::string_view operator[](std::size_t place) const { return names_[place]; }

  // The name's place, or size() when it is none of the set.
  constexpr std::size_t Find(std::string_view name) const {
    if (name.empty()) return N;
    for (std::size_t slot = Hash(name);; slot = (slot + 1) % kSlots) {
      const std::uint8_t entry = slots_[slot];
      if (entry == 0) return N;
      if (Same(names_[entry - 1], name)) return entry - 1u;
    }
  }
  consteval std::size_t operator()(std::string_view name) const {
    const std::size_t place = Find(name);
    if (place == N) throw "a name outside the set";
    return place;
  }

 private:
  static_assert(N < 255);
  // At most a quarter full, so that a name outside the set meets an empty
  // slot soon.
  static constexpr std::size_t kSlots = std::bit_ceil(4 * N);
  static constexpr std::size_t Hash(std::string_view name) {
    const auto first = static_cast<unsigned char>(name.front());
    const auto last = static_cast<unsigned char>(name.back());
    return (name.size() * 37 + first * 11 + last) % kSlots;
  }

  // Names are short: two loads of each that overlap, of 8 or 4 bytes, beat
  // a call of memcmp.
  static constexpr bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const std::size_t size = a.size();
    if (std::is_constant_evaluated() || size > 16 || size < 4) return a == b;
    const auto words_equal = [&]<typename Word>(Word) {
      Word a_front, a_back, b_front, b_back;
      std::memcpy(&a_front, a.data(), sizeof(Word));
      std::memcpy(&b_front, b.data(), sizeof(Word));
      std::memcpy(&a_back, a.data() + size - sizeof(Word), sizeof(Word));
      std::memcpy(&b_back, b.data() + size - sizeof(Word), sizeof(Word));
      return ((a_front ^ b_front) | (a_back ^ b_back)) == 0;
    };
    return size >= 8 ? words_equal(std::uint64_t{}) : words_equal(std::uint32_t{});
  }

  std::array<std::string_view, N> names_;
  std::array<std::uint8_t, kSlots> slots_{};  // a place + 1; 0: empty
};

// Bytes from two lowercase or uppercase hex digits each; nothing when text
// is not such digits.
std::optional<std::string> FromHex(std::string_view text);

}  // namespace cardfile::tool
