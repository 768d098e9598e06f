// How the tool writes values as text: texts from card files escaped so that
// they cannot drive a terminal, JSON strings, date stamps and counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "cardfile/TimeDate.h"
// Plural: "1 card", "2 cards", as the library's findings count.
#include "core/format/Plural.h"

namespace cardfile::tool {

// Printable ASCII stays, '"' and '\' get a backslash, every other byte
// becomes \xHH.
std::string EscapeText(std::string_view text);
// A text field up to its first NUL, escaped and in double quotes.
std::string Quoted(std::span<const char> field);
// A file name in a message or a dump: every byte that is not printable ASCII
// as \xHH, quotes and backslashes as they are.
std::string ShownName(std::string_view name);
// Whether bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF, no sequence cut short.
bool IsUtf8(std::string_view bytes);
// The JSON value of a text read from a card file or given as a name. Valid
// UTF-8 becomes a string of that very text: '"', '\\' and the control
// characters (U+0000 to U+001F, U+007F to U+009F) escaped, everything else
// as it is. Any other byte string becomes {"bytes":"<hex>"}, two lowercase
// hex digits a byte, so that it round-trips and is not taken for text.
std::string JsonText(std::string_view bytes);
// yyyy-mm-dd hh:mm:ss.cc, the year counted from 1900 in the 7-bit field.
std::string FormatStamp(const DateStamp& stamp);

// The same written at out, for the dumps, which write millions of them: no
// string of their own and no formatting by printf. Each answers where its
// text ends; out must have room for the longest text it can write, as the
// bound beside it says.
inline constexpr std::size_t kMaxDecimal = 20;
inline constexpr std::size_t kMaxStamp = 32;  // fields past their range have more digits
// Quotes and four bytes for every byte of the field.
constexpr std::size_t MaxQuoted(std::size_t field) {
  return 2 + 4 * field;
}
// The byte form's frame, or quotes and six bytes for every byte.
constexpr std::size_t MaxJsonText(std::size_t bytes) {
  return 12 + 6 * bytes;
}
inline char* PutText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}
char* PutQuoted(char* out, std::span<const char> field);
char* PutJsonText(char* out, std::string_view bytes);
// Two lowercase hex digits a byte, no quotes.
char* PutHex(char* out, std::span<const std::byte> bytes);
char* PutStamp(char* out, const DateStamp& stamp);
// Only the yyyy-mm-dd, or only the hh:mm:ss.cc, of PutStamp.
char* PutStampDate(char* out, const DateStamp& stamp);
char* PutStampTime(char* out, const DateStamp& stamp);
// The same from a stamp already taken apart, for a caller that shows both.
char* PutStampDate(char* out, const CivilTime& time);
char* PutStampTime(char* out, const CivilTime& time);
char* PutDecimal(char* out, std::int64_t value);
char* PutDecimal(char* out, std::uint64_t value);

}  // namespace cardfile::tool
