// Arbitrary bytes as the lines of a dump, each through load's parser and
// its record layer. Besides crashes and sanitizer reports it catches a
// refusal without words, and a parser that does not give back what it
// read: every line it takes is written out again (its texts as dump writes
// them, JsonText) and must parse into the very same fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tool/JsonLine.h"
#include "tool/LoadDump.h"
#include "tool/Render.h"

namespace {

using namespace cardfile::tool;

[[noreturn]] void Broken(const char* what, std::string_view line) {
  std::fprintf(stderr, "load line fuzzer: %s: %.*s\n", what, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

// A name as the parser takes it back: quotes, backslashes and control
// characters escaped, every other byte as it is.
void PutName(std::string_view name, std::string& out) {
  out += '"';
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string Written(const JsonLine& line) {
  std::string out = "{";
  for (std::size_t i = 0; i < line.size(); ++i) {
    const JsonField& field = line[i];
    if (i != 0) out += ',';
    PutName(field.name, out);
    out += ':';
    const JsonValue& value = field.value;
    switch (value.kind) {
      case JsonKind::kNull:
        out += "null";
        break;
      case JsonKind::kBool:
        out += value.boolean ? "true" : "false";
        break;
      case JsonKind::kNumber:
        out += std::to_string(value.number);
        break;
      case JsonKind::kText:
        out += JsonText(value.text);
        break;
      case JsonKind::kNumbers:
        out += '[';
        for (std::size_t n = 0; n < value.numbers.size(); ++n) {
          if (n != 0) out += ',';
          out += std::to_string(value.numbers[n]);
        }
        out += ']';
        break;
    }
  }
  return out + "}";
}

bool Same(const JsonValue& a, const JsonValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case JsonKind::kNull:
      return true;
    case JsonKind::kBool:
      return a.boolean == b.boolean;
    case JsonKind::kNumber:
      return a.number == b.number;
    case JsonKind::kText:
      return a.text == b.text;
    case JsonKind::kNumbers:
      return std::equal(a.numbers.begin(), a.numbers.end(), b.numbers.begin(), b.numbers.end());
  }
  return false;
}

void OneLine(std::string_view line, JsonLine& parser, JsonLine& again) {
  const LineResult<> parsed = parser.Parse(line);
  if (!parsed) {
    if (parsed.why().empty()) Broken("a refusal without words", line);
    if (parser.size() != 0) Broken("fields of a refused line", line);
    return;
  }
  const std::string written = Written(parser);
  if (!again.Parse(written)) Broken("its fields written out do not parse", written);
  if (again.size() != parser.size()) Broken("another count of fields", written);
  for (std::size_t i = 0; i < parser.size(); ++i) {
    if (again[i].name != parser[i].name || !Same(again[i].value, parser[i].value)) {
      Broken("another field", written);
    }
  }
  const LineResult<std::optional<cardfile::NewCard>> record = ReadRecord(RecordFields(parser));
  if (!record && record.why().empty()) Broken("a record refused without words", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // One parser for all the lines, as load keeps one: what a line leaves
  // behind must not reach the next.
  JsonLine parser;
  JsonLine again;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    OneLine(input.substr(0, end), parser, again);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  return 0;
}
