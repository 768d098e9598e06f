#include "tool/JsonLine.h"

#include <array>
#include <charconv>
#include <cstring>

namespace cardfile::tool {
namespace {

// The bytes a JSON string holds as they are: all but '"', '\\' and the
// control characters.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 256; ++b) plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  return plain;
}();

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipSpace() {
    // Most often no space at all: every space character lies at or below ' '.
    if (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) > ' ') return;
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Peek(char c) {
    SkipSpace();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool AtEnd() {
    SkipSpace();
    return at_ == text_.size();
  }
  bool TakeWord(std::string_view word) {
    SkipSpace();
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // A string, into text: the line's own bytes when they hold no escape,
  // otherwise decoded into room.
  std::optional<std::string> String(std::string& room, std::string_view& text, bool& decoded) {
    if (!Take('"')) return "a string expected";
    const std::size_t start = at_;
    const std::size_t plain = PlainRunEnd(start);
    decoded = plain == text_.size() || text_[plain] != '"';
    if (!decoded) {
      text = text_.substr(start, plain - start);
      at_ = plain + 1;
      return std::nullopt;
    }
    std::optional<std::string> why = Decode(room);
    text = room;
    return why;
  }

  std::optional<std::string> Number(std::int64_t& value) {
    SkipSpace();
    const char* first = text_.data() + at_;
    const char* last = text_.data() + text_.size();
    // What from_chars takes: an optional '-' and decimal digits, and no
    // value past the 64 bits; a dump holds about ten numbers a line.
    const char* end = first;
    const bool negative = end != last && *end == '-';
    if (negative) ++end;
    const char* digits = end;
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    bool too_large = false;
    for (; end != last && *end >= '0' && *end <= '9'; ++end) {
      const auto digit = static_cast<std::uint64_t>(*end - '0');
      if (magnitude > (limit - digit) / 10) {
        too_large = true;
      } else {
        magnitude = magnitude * 10 + digit;
      }
    }
    if (end == digits || too_large) return "a number expected";
    if (end != last && (*end == '.' || *end == 'e' || *end == 'E')) return "a number that is no integer";
    value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    at_ += static_cast<std::size_t>(end - first);
    return std::nullopt;
  }

 private:
  std::optional<std::string> Decode(std::string& out) {
    out.clear();
    while (at_ < text_.size()) {
      // The plain characters up to the next quote, escape or control
      // character go in one piece.
      std::size_t run = PlainRunEnd(at_);
      out.append(text_.data() + at_, run - at_);
      at_ = run;
      if (at_ == text_.size()) break;
      const char c = text_[at_++];
      if (c == '"') return std::nullopt;
      if (static_cast<unsigned char>(c) < 0x20) return "a control character in a string";
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ == text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"': case '\\': case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t code = 0;
          if (!Hex4(code)) return "a bad \\u escape";
          if (code >= 0xD800 && code < 0xDC00) {
            std::uint32_t low = 0;
            if (!TakeWord("\\u") || !Hex4(low) || low < 0xDC00 || low >= 0xE000) {
              return "a lone surrogate";
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return "a lone surrogate";
          }
          PutUtf8(code, out);
          break;
        }
        default:
          return "a bad escape";
      }
    }
    return "a string that does not end";
  }

  bool Hex4(std::uint32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }
  // Where the plain bytes from at end, eight at a time while a word holds
  // none of '"', '\\' and the control characters.
  std::size_t PlainRunEnd(std::size_t at) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const auto has_zero = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
    while (at + 8 <= text_.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text_.data() + at, sizeof word);
      const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
      if ((has_zero(word ^ (kOnes * std::uint64_t{'"'})) |
          has_zero(word ^ (kOnes * std::uint64_t{'\\'})) | below_space) != 0) {
        break;
      }
      at += 8;
    }
    while (at < text_.size() && kPlain[static_cast<unsigned char>(text_[at])]) ++at;
    return at;
  }
  static void PutUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

std::optional<std::string> JsonLine::Parse(std::string_view line) {
  count_ = 0;
  Scanner in(line);
  if (!in.Take('{')) return "not a JSON object";
  if (in.Take('}')) return in.AtEnd() ? std::nullopt : std::optional<std::string>("text after the object");
  do {
    // Straight into the field's name: its room is kept from line to line.
    if (count_ == fields_.size()) {
      // The texts that lie in a field's own room move with it.
      const JsonField* before = fields_.data();
      fields_.emplace_back();
      if (fields_.data() != before) {
        for (std::size_t i = 0; i < count_; ++i) {
          JsonField& moved = fields_[i];
          if (moved.name_decoded) moved.name = moved.decoded_name;
          if (moved.value.in_decoded) moved.value.text = moved.value.decoded;
        }
      }
    }
    JsonField& field = fields_[count_++];
    JsonValue& value = field.value;
    value.in_decoded = false;
    if (auto why = in.String(field.decoded_name, field.name, field.name_decoded)) return why;
    if (!in.Take(':')) return "':' expected";
    value.numbers.clear();
    value.text = {};
    if (in.Peek('"')) {
      value.kind = JsonValue::Kind::kText;
      if (auto why = in.String(value.decoded, value.text, value.in_decoded)) return why;
    } else if (in.Take('{')) {
      // The byte form of a text.
      std::string room;
      std::string_view inner;
      bool decoded = false;
      if (auto why = in.String(room, inner, decoded)) return why;
      if (inner != "bytes" || !in.Take(':')) return "an object other than {\"bytes\":...}";
      if (auto why = in.String(room, inner, decoded)) return why;
      if (!in.Take('}')) return "an object other than {\"bytes\":...}";
      std::optional<std::string> bytes = FromHex(inner);
      if (!bytes) return "bytes that are not hex digits";
      value.kind = JsonValue::Kind::kText;
      value.decoded = std::move(*bytes);
      value.text = value.decoded;
      value.in_decoded = true;
    } else if (in.Take('[')) {
      value.kind = JsonValue::Kind::kNumbers;
      if (!in.Take(']')) {
        do {
          std::int64_t n = 0;
          if (auto why = in.Number(n)) return why;
          value.numbers.push_back(n);
        } while (in.Take(','));
        if (!in.Take(']')) return "']' expected";
      }
    } else if (in.TakeWord("true")) {
      value.kind = JsonValue::Kind::kBool;
      value.boolean = true;
    } else if (in.TakeWord("false")) {
      value.kind = JsonValue::Kind::kBool;
      value.boolean = false;
    } else if (in.TakeWord("null")) {
      value.kind = JsonValue::Kind::kNull;
    } else {
      value.kind = JsonValue::Kind::kNumber;
      if (auto why = in.Number(value.number)) return why;
    }
  } while (in.Take(','));
  if (!in.Take('}')) return "'}' expected";
  if (!in.AtEnd()) return "text after the object";
  return std::nullopt;
}

}  // namespace cardfile::tool
