#include "tool/Render.h"

#include <cstdio>

#include "cardfile/CardReader.h"

namespace cardfile::tool {
namespace {

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
  return text;
}

std::string Escape(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x" + Hex2(byte);
    }
  }
  return out;
}

}  // namespace

std::string EscapeText(std::string_view text) {
  return Escape(text, true);
}

std::string Quoted(std::span<const char> field) {
  return '"' + EscapeText(FieldText(field)) + '"';
}

std::string ShownName(std::string_view name) {
  return Escape(name, false);
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte >= 0x20 && byte < 0x7F) {
          out += c;
        } else {
          out += "\\u00" + Hex2(byte);
        }
    }
  }
  return out + '"';
}

std::string FormatStamp(const DateStamp& stamp) {
  const CivilTime t = CivilTimeOf(stamp);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.hundredths);
  return text;
}

std::string Plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace cardfile::tool
