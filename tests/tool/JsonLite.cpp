/*
 * Parses a text by recursive descent, with one read position shared by all the methods. Value
 * looks at the next character and hands over to the method for that kind, and Array and Object
 * call Value again for what they hold. Each method leaves the position just behind what it took; a
 * failure travels up as an empty optional, and nobody backs up to try something else. Document,
 * the entry point, also demands that nothing but white space is left.
 */
#include "tests/tool/JsonLite.h"

#include <cctype>
#include <cstdlib>

namespace cardfile::testsupport {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> Document() {
    auto value = Value();
    SkipSpace();
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // substr cuts itself short at the end of the text, so a word that is cut off just fails to
  // match. What follows the word is not looked at: in "trueish" it takes "true", and the caller
  // then stumbles over "ish".
  bool Word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<JsonValue> Value() {
    SkipSpace();
    if (pos_ >= text_.size()) return std::nullopt;
    JsonValue value;
    const char c = text_[pos_];
    if (c == '{') return Object();
    if (c == '[') return Array();
    if (c == '"') {
      auto s = String();
      if (!s) return std::nullopt;
      value.type = JsonValue::Type::kString;
      value.string = *s;
      return value;
    }
    if (Word("true")) {
      value.type = JsonValue::Type::kBool;
      value.boolean = true;
      return value;
    }
    if (Word("false")) {
      value.type = JsonValue::Type::kBool;
      return value;
    }
    // A fresh JsonValue is already null.
    if (Word("null")) return value;
    return Number();
  }

  std::optional<JsonValue> Number() {
    const std::size_t start = pos_;
    Take('-');
    // A leading zero stands alone: of "01" only the 0 is taken, and the 1 left over makes the
    // caller refuse the text.
    if (Take('0')) {
    } else if (!Digits()) {
      return std::nullopt;
    }
    if (Take('.') && !Digits()) return std::nullopt;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return std::nullopt;
    }
    JsonValue value;
    value.type = JsonValue::Type::kNumber;
    // strtod needs a terminated string, which a view into the text is not, hence the copy.
    value.number = std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
    return value;
  }

  bool Digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ > start;
  }

  // Splits the code into groups of six bits behind the lead byte. For 0xE9 that is 0xC0 | 3 =
  // 0xC3, then 0x80 | 0x29 = 0xA9. Four hex digits give at most 0xFFFF, so three bytes are enough.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      // Unsigned, because as a negative char a UTF-8 byte from 0x80 up would pass for a control
      // character below.
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return out;
      if (c < 0x20) return std::nullopt;  // raw control characters are not JSON
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (pos_ + 4 > text_.size()) return std::nullopt;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return std::nullopt;
            // Each digit moves the earlier ones up by four bits: "00e9" gives 0, 0, 14, then 14 *
            // 16 + 9 = 233.
            code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                         ? h - '0'
                                                         : std::tolower(h) - 'a' + 10);
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

  std::optional<JsonValue> Array() {
    Take('[');
    JsonValue value;
    value.type = JsonValue::Type::kArray;
    SkipSpace();
    // The empty array is settled here, before the loop. After a comma Value must find an item, so
    // "[1,]" is refused.
    if (Take(']')) return value;
    for (;;) {
      auto item = Value();
      if (!item) return std::nullopt;
      value.array.push_back(*item);
      SkipSpace();
      if (Take(']')) return value;
      if (!Take(',')) return std::nullopt;
    }
  }

  std::optional<JsonValue> Object() {
    Take('{');
    JsonValue value;
    value.type = JsonValue::Type::kObject;
    SkipSpace();
    if (Take('}')) return value;
    for (;;) {
      SkipSpace();
      auto key = String();
      // A name that comes twice makes the whole text invalid, rather than one value silently
      // winning.
      if (!key || value.object.count(*key) != 0) return std::nullopt;
      SkipSpace();
      if (!Take(':')) return std::nullopt;
      auto item = Value();
      if (!item) return std::nullopt;
      value.object.emplace(*key, *item);
      SkipSpace();
      if (Take('}')) return value;
      if (!Take(',')) return std::nullopt;
    }
  }

  // A view only: the caller's text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonValue> ParseJson(std::string_view text) {
  return Reader(text).Document();
}

}  // namespace cardfile::testsupport
