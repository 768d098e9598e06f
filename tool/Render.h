// How the tool writes values as text: texts from card files escaped so that
// they cannot drive a terminal, JSON strings, date stamps and counts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cardfile/TimeDate.h"

namespace cardfile::tool {

// Printable ASCII stays, '"' and '\' get a backslash, every other byte
// becomes \xHH.
std::string EscapeText(std::string_view text);
// A text field up to its first NUL, escaped and in double quotes.
std::string Quoted(std::span<const char> field);
// A file name in a message or a dump: every byte that is not printable ASCII
// as \xHH, quotes and backslashes as they are.
std::string ShownName(std::string_view name);
// A JSON string literal, quotes included. Bytes of 0x7F and above are taken
// as Latin-1 and written as \u00HH, so the result is pure ASCII.
std::string JsonString(std::string_view text);
// yyyy-mm-dd hh:mm:ss.cc, the year counted from 1900 in the 7-bit field.
std::string FormatStamp(const DateStamp& stamp);
// "1 card", "2 cards".
std::string Plural(std::uint64_t count, std::string_view one, std::string_view many);

}  // namespace cardfile::tool
