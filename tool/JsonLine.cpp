#include "tool/JsonLine.h"

#include <cassert>
#include <cstring>
#include <string>
#include <utility>

namespace cardfile::tool {
namespace {

// The bytes a JSON string holds as they are: all but '"', '\\' and the
// control characters.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 256; ++b) plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  return plain;
}();

int HexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// Appends the bytes of hex to out; false, with out as it was, when hex is
// not two digits a byte.
bool AppendHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  const std::size_t before = out.size();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) {
      out.resize(before);
      return false;
    }
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

void PutUtf8(std::uint32_t code, std::string& out) {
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

Refusal Refused(const char* why) {
  return Refusal{why};
}

}  // namespace

// The line's tokens, one call each; every text it decodes goes behind the
// others in the parser's decoded_, whose room holds the whole line.
class JsonLine::Scanner {
 public:
  Scanner(std::string_view text, std::string& decoded) : text_(text), decoded_(decoded) {}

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
  // The letters that start here, as far as they go: a word that is no
  // value, for its refusal.
  std::string_view Letters() {
    SkipSpace();
    std::size_t end = at_;
    while (end < text_.size() &&
           ((text_[end] >= 'a' && text_[end] <= 'z') || (text_[end] >= 'A' && text_[end] <= 'Z'))) {
      ++end;
    }
    return text_.substr(at_, end - at_);
  }
  // Whether a number may start here: a '-' or a digit.
  bool AtNumber() {
    SkipSpace();
    return at_ < text_.size() && (text_[at_] == '-' || (text_[at_] >= '0' && text_[at_] <= '9'));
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
  // otherwise decoded behind the texts decoded before. (The steps give
  // their values through a reference: a value handed back beside a refusal
  // is a copy through memory, which costs a load of millions of lines a
  // fifth of its time.)
  LineResult<> String(std::string_view& text) {
    if (!Take('"')) return Refused("a string expected");
    const std::size_t start = at_;
    const std::size_t plain = PlainRunEnd(start);
    if (plain < text_.size() && text_[plain] == '"') {
      at_ = plain + 1;
      text = text_.substr(start, plain - start);
      return {};
    }
    const std::size_t before = decoded_.size();
    LineResult<> decoded = Decode();
    text = std::string_view(decoded_).substr(before);
    return decoded;
  }

  // What follows '{' in a field's value: {"bytes":"<hex>"}, the byte form
  // of a text, decoded.
  LineResult<> Bytes(std::string_view& text) {
    std::string_view key;
    if (LineResult<> got = String(key); !got) return got;
    if (key != "bytes" || !Take(':')) return Refused("an object other than {\"bytes\":...}");
    const std::size_t before = decoded_.size();
    std::string_view hex;
    if (LineResult<> got = String(hex); !got) return got;
    if (!Take('}')) return Refused("an object other than {\"bytes\":...}");
    if (decoded_.size() == before) {
      if (!AppendHex(hex, decoded_)) return Refused("bytes that are not hex digits");
    } else {
      // Hex digits that held escapes lie among the decoded texts already:
      // their bytes take their place, in half the room.
      std::size_t put = before;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return Refused("bytes that are not hex digits");
        decoded_[put++] = static_cast<char>(high * 16 + low);
      }
      if (hex.size() % 2 != 0) return Refused("bytes that are not hex digits");
      decoded_.resize(put);
    }
    text = std::string_view(decoded_).substr(before);
    return {};
  }

  LineResult<> Number(std::int64_t& value) {
    SkipSpace();
    const char* first = text_.data() + at_;
    const char* last = text_.data() + text_.size();
    // An optional '-' and decimal digits, and no value past the 64 bits; a
    // dump holds about ten numbers a line.
    const char* end = first;
    const bool negative = end != last && *end == '-';
    if (negative) ++end;
    const char* digits = end;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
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
    if (end == digits) return Refused("a number expected");
    if (too_large) return Refused("a number past the 64-bit range");
    if (end != last && (*end == '.' || *end == 'e' || *end == 'E')) {
      return Refused("a number that is no integer");
    }
    at_ += static_cast<std::size_t>(end - first);
    value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return {};
  }

 private:
  // The rest of a string that holds an escape, or ends nowhere, onto
  // decoded_.
  LineResult<> Decode() {
    while (at_ < text_.size()) {
      // The plain characters up to the next quote, escape or control
      // character go in one piece.
      const std::size_t run = PlainRunEnd(at_);
      decoded_.append(text_.data() + at_, run - at_);
      at_ = run;
      if (at_ == text_.size()) break;
      const char c = text_[at_++];
      if (c == '"') return {};
      if (c != '\\') return Refused("a control character in a string");
      if (at_ == text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          decoded_.push_back(e);
          break;
        case 'b':
          decoded_.push_back('\b');
          break;
        case 'f':
          decoded_.push_back('\f');
          break;
        case 'n':
          decoded_.push_back('\n');
          break;
        case 'r':
          decoded_.push_back('\r');
          break;
        case 't':
          decoded_.push_back('\t');
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!Hex4(code)) return Refused("a bad \\u escape");
          if (code >= 0xD800 && code < 0xDC00) {
            std::uint32_t low = 0;
            if (!TakeWord("\\u") || !Hex4(low) || low < 0xDC00 || low >= 0xE000) {
              return Refused("a lone surrogate");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return Refused("a lone surrogate");
          }
          PutUtf8(code, decoded_);
          break;
        }
        default:
          return Refused("a bad escape");
      }
    }
    return Refused("a string that does not end");
  }

  bool Hex4(std::uint32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigit(text_[at_++]);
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

  std::string_view text_;
  std::size_t at_ = 0;
  std::string& decoded_;
};

std::optional<std::string> FromHex(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  if (!AppendHex(text, bytes)) return std::nullopt;
  return bytes;
}

LineResult<> JsonLine::Parse(std::string_view line) {
  decoded_.clear();
  decoded_.reserve(line.size());
  numbers_.clear();
  arrays_.clear();
  fields_.clear();
  [[maybe_unused]] const char* const room = decoded_.data();
  Scanner in(line, decoded_);
  LineResult<> parsed = Fields(in);
  assert(decoded_.data() == room);  // no view into decoded_ moved
  if (!parsed) {
    fields_.clear();
    return parsed;
  }
  for (const Numbers& array : arrays_) {
    fields_[array.field].value.numbers =
        std::span<const std::int64_t>(numbers_).subspan(array.first, array.count);
  }
  return parsed;
}

LineResult<> JsonLine::Fields(Scanner& in) {
  if (!in.Take('{')) return Refused("not a JSON object");
  if (in.Take('}')) return in.AtEnd() ? LineResult<>() : Refused("text after the object");
  do {
    JsonField& field = fields_.emplace_back();
    JsonValue& value = field.value;
    if (LineResult<> name = in.String(field.name); !name) return name;
    if (!in.Take(':')) return Refused("':' expected");
    if (in.Peek('"')) {
      if (LineResult<> text = in.String(value.text); !text) return text;
      value.kind = JsonKind::kText;
    } else if (in.Take('{')) {
      if (LineResult<> bytes = in.Bytes(value.text); !bytes) return bytes;
      value.kind = JsonKind::kText;
    } else if (in.Take('[')) {
      value.kind = JsonKind::kNumbers;
      Numbers& array = arrays_.emplace_back(Numbers{fields_.size() - 1, numbers_.size(), 0});
      if (!in.Take(']')) {
        do {
          std::int64_t number = 0;
          if (LineResult<> got = in.Number(number); !got) return got;
          numbers_.push_back(number);
        } while (in.Take(','));
        if (!in.Take(']')) return Refused("']' expected");
      }
      array.count = numbers_.size() - array.first;
    } else if (in.TakeWord("true")) {
      value.kind = JsonKind::kBool;
      value.boolean = true;
    } else if (in.TakeWord("false")) {
      value.kind = JsonKind::kBool;
    } else if (in.TakeWord("null")) {
      value.kind = JsonKind::kNull;
    } else if (const std::string_view word = in.Letters(); !word.empty()) {
      // A word cut short ("tru") or none of JSON's.
      std::string why = "\"";
      why.append(word).append("\" is none of true, false and null");
      return Refusal{std::move(why)};
    } else if (!in.AtNumber()) {
      std::string why = "a value expected after \"";
      why.append(field.name).append("\":");
      return Refusal{std::move(why)};
    } else {
      if (LineResult<> number = in.Number(value.number); !number) return number;
      value.kind = JsonKind::kNumber;
    }
  } while (in.Take(','));
  if (!in.Take('}')) return Refused("'}' expected");
  if (!in.AtEnd()) return Refused("text after the object");
  return {};
}

}  // namespace cardfile::tool
