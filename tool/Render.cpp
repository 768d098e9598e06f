/*
 * Writes bytes, numbers and date stamps as text through a raw pointer, each Put function answering
 * the place after its last byte so that calls chain. They do not check their room: the caller must
 * provide the bound that Render.h gives. The functions that return a std::string make room for the
 * worst case and keep only the length used. Escapes are looked up in a table built at compile
 * time, and PutDecimal writes its digits from the right, mostly in pairs.
 */
#include "tool/Render.h"

#include <bit>
#include <cstring>

#include "cardfile/CardReader.h"

namespace cardfile::tool {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

char* PutHex2(char* out, unsigned byte) {
  out[0] = kHexDigits[(byte >> 4) & 0xFu];
  out[1] = kHexDigits[byte & 0xFu];
  return out + 2;
}

// What becomes of each byte: 0 stays, 1 gets a backslash, 2 becomes \xHH.
struct EscapeTable {
  unsigned char quoted[256];
  unsigned char bare[256];
};

constexpr EscapeTable MakeEscapeTable() {
  EscapeTable table{};
  for (int b = 0; b < 256; ++b) {
    const bool printable = b >= 0x20 && b < 0x7F;
    table.bare[b] = printable ? 0 : 2;
    // For example 'A' gives 0 in both tables, a double quote gives 1 here but 0 in bare, and a
    // newline or 0xE9 gives 2 in both.
    table.quoted[b] = !printable ? 2 : (b == '"' || b == '\\') ? 1 : 0;
  }
  return table;
}

constexpr EscapeTable kEscapes = MakeEscapeTable();

char* PutEscaped(char* out, std::string_view text, bool quoted) {
  const unsigned char* what = quoted ? kEscapes.quoted : kEscapes.bare;
  for (const char c : text) {
    // A plain char may be negative from 0x80 up and would then index before the table.
    const auto byte = static_cast<unsigned char>(c);
    switch (what[byte]) {
      case 0:
        *out++ = c;
        break;
      case 1:
        *out++ = '\\';
        *out++ = c;
        break;
      default:
        *out++ = '\\';
        *out++ = 'x';
        out = PutHex2(out, byte);
    }
  }
  return out;
}

// The two digits of every number below 100.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of value so that they end just before end.
template <typename Unsigned>
void PutDigitsBefore(char* end, Unsigned value) {
  // Works leftwards from the last digit: 1234567 writes 4567 and leaves 123, then writes 23 and
  // leaves 1, which goes in alone. The caller must have counted the digits, since this function
  // does not tell where they begin.
  char* at = end;
  // Four digits a step halves the chain of divisions that each digit pair
  // waits on.
  while (value >= 10000) {
    const auto four = static_cast<unsigned>(value % 10000);
    value /= 10000;
    at -= 4;
    std::memcpy(at, kDigitPairs + 2 * (four / 100), 2);
    std::memcpy(at + 2, kDigitPairs + 2 * (four % 100), 2);
  }
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  // Below 100 by now. A value of 0 skips both loops and still gets its one digit.
  if (value >= 10) {
    std::memcpy(at - 2, kDigitPairs + 2 * value, 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
}

char* PutPair(char* out, unsigned value) {
  std::memcpy(out, kDigitPairs + 2 * value, 2);
  return out + 2;
}

// value in decimal, with leading zeros to at least width digits, as printf's
// %0*d writes it.
char* PutPadded(char* out, int value, int width) {
  // The usual widths of dates and times come straight from the pair table: 1987 at width 4 is the
  // pair 19, then the pair 87. Negative or larger values take the loop below.
  if (width == 2 && value >= 0 && value < 100) return PutPair(out, static_cast<unsigned>(value));
  if (width == 4 && value >= 0 && value < 10000) {
    out = PutPair(out, static_cast<unsigned>(value) / 100);
    return PutPair(out, static_cast<unsigned>(value) % 100);
  }
  char digits[12];
  int n = 0;
  auto magnitude = static_cast<unsigned>(value < 0 ? -value : value);
  // Collects the digits last first, to be written out in reverse. Running at least once gives 0 a
  // digit.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *out++ = '-';
  // The sign counts towards the width: -5 at width 4 becomes -005. A number longer than width is
  // written whole.
  for (int i = n; i < width - (value < 0 ? 1 : 0); ++i) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

template <std::size_t N, typename Put>
std::string Made(Put put) {
  // N must cover everything put can write, as nothing checks it. No terminator is needed: the
  // length comes from where put stopped.
  char text[N];
  return std::string(text, static_cast<std::size_t>(put(text) - text));
}

std::string Escaped(std::string_view text, bool quoted) {
  // Four bytes for each byte of text, the length of \xHH, so the writing never outgrows the
  // string.
  std::string out(4 * text.size(), '\0');
  out.resize(static_cast<std::size_t>(PutEscaped(out.data(), text, quoted) - out.data()));
  return out;
}

}  // namespace

std::string EscapeText(std::string_view text) {
  return Escaped(text, true);
}

std::string Quoted(std::span<const char> field) {
  std::string out(MaxQuoted(field.size()), '\0');
  out.resize(static_cast<std::size_t>(PutQuoted(out.data(), field) - out.data()));
  return out;
}

std::string ShownName(std::string_view name) {
  return Escaped(name, false);
}

bool IsUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The sequence's length and the range of its second byte (RFC 3629),
    // which rules out overlong forms, surrogates and what lies past U+10FFFF.
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Stray continuation bytes (0x80 to 0xBF), the leads 0xC0 and 0xC1 of overlong forms, and
      // 0xF5 and above.
      return false;
    }
    // Has to come before the loop, which reads up to bytes[i + length - 1]. The subtraction cannot
    // wrap, as i is below the size.
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      // Only the second byte has the narrowed range. E0 80 80 is overlong and fails because 0x80
      // is below 0xA0; ED A0 80 would be the surrogate U+D800 and fails because 0xA0 is above
      // 0x9F.
      if (next < (k == 1 ? low : 0x80u) || next > (k == 1 ? high : 0xBFu)) return false;
    }
    i += length;
  }
  return true;
}

std::string JsonText(std::string_view bytes) {
  std::string out(MaxJsonText(bytes.size()), '\0');
  out.resize(static_cast<std::size_t>(PutJsonText(out.data(), bytes) - out.data()));
  return out;
}

std::string FormatStamp(const DateStamp& stamp) {
  return Made<kMaxStamp>([&stamp](char* out) { return PutStamp(out, stamp); });
}

char* PutQuoted(char* out, std::span<const char> field) {
  *out++ = '"';
  out = PutEscaped(out, FieldText(field), true);
  *out++ = '"';
  return out;
}

char* PutHex(char* out, std::span<const std::byte> bytes) {
  for (const std::byte b : bytes) out = PutHex2(out, std::to_integer<unsigned>(b));
  return out;
}

char* PutJsonText(char* out, std::string_view bytes) {
  // Most texts are printable ASCII without a quote or a backslash: valid
  // UTF-8 that needs no escape, copied whole.
  std::size_t plain = 0;
  while (plain < bytes.size() && kEscapes.quoted[static_cast<unsigned char>(bytes[plain])] == 0) {
    ++plain;
  }
  if (plain == bytes.size()) {
    *out++ = '"';
    out = PutText(out, bytes);
    *out++ = '"';
    return out;
  }
  // The bytes before plain are ASCII, so the check can begin after them without splitting a
  // sequence.
  if (!IsUtf8(bytes.substr(plain))) {
    out = PutText(out, R"({"bytes":")");
    // Covers the whole text, the plain beginning included: 'A' followed by 0xFF becomes
    // {"bytes":"41ff"}.
    for (const char c : bytes) out = PutHex2(out, static_cast<unsigned char>(c));
    return PutText(out, "\"}");
  }
  *out++ = '"';
  // Begins at 0 again, because the search for plain wrote nothing.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out = PutText(out, "\\\"");
        break;
      case '\\':
        out = PutText(out, "\\\\");
        break;
      case '\n':
        out = PutText(out, "\\n");
        break;
      case '\r':
        out = PutText(out, "\\r");
        break;
      case '\t':
        out = PutText(out, "\\t");
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out = PutHex2(PutText(out, "\\u00"), byte);
        } else if (byte == 0xC2 && i + 1 < bytes.size() &&
                   static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
          // U+0080 to U+009F: the C1 controls, which some terminals obey.
          out = PutHex2(PutText(out, "\\u00"), static_cast<unsigned char>(bytes[++i]));
        } else {
          *out++ = c;
        }
    }
  }
  *out++ = '"';
  return out;
}

char* PutStampDate(char* out, const DateStamp& stamp) {
  return PutStampDate(out, CivilTimeOf(stamp));
}

char* PutStampDate(char* out, const CivilTime& t) {
  // A field too large for its width keeps all its digits, so the result can be longer than the 22
  // characters of an ordinary stamp.
  out = PutPadded(out, t.year, 4);
  *out++ = '-';
  out = PutPadded(out, t.month, 2);
  *out++ = '-';
  return PutPadded(out, t.day, 2);
}

char* PutStampTime(char* out, const DateStamp& stamp) {
  return PutStampTime(out, CivilTimeOf(stamp));
}

char* PutStampTime(char* out, const CivilTime& t) {
  out = PutPadded(out, t.hour, 2);
  *out++ = ':';
  out = PutPadded(out, t.minute, 2);
  *out++ = ':';
  out = PutPadded(out, t.second, 2);
  *out++ = '.';
  return PutPadded(out, t.hundredths, 2);
}

char* PutStamp(char* out, const DateStamp& stamp) {
  // Taken apart once for both halves.
  const CivilTime t = CivilTimeOf(stamp);
  out = PutStampDate(out, t);
  *out++ = ' ';
  return PutStampTime(out, t);
}

char* PutDecimal(char* out, std::uint64_t value) {
  // The count of digits from the count of bits: 1233 / 4096 is just above
  // log10(2), so the guess is the count or one less, and one comparison
  // settles it.
  static constexpr std::uint64_t kPowers[] = {1u,
                                              10u,
                                              100u,
                                              1000u,
                                              10000u,
                                              100000u,
                                              1000000u,
                                              10000000u,
                                              100000000u,
                                              1000000000u,
                                              10000000000u,
                                              100000000000u,
                                              1000000000000u,
                                              10000000000000u,
                                              100000000000000u,
                                              1000000000000000u,
                                              10000000000000000u,
                                              100000000000000000u,
                                              1000000000000000000u,
                                              10000000000000000000u};
  // 999 and 1000 both have 10 bits and so the guess 3; 999 is below kPowers[3] and has 3 digits,
  // 1000 is not and has 4. Setting the lowest bit makes 0 count as one digit and moves no other
  // value across a power of ten. At 64 bits the guess is 19, the last entry of kPowers.
  const auto guess = static_cast<std::size_t>((std::bit_width(value | 1u) * 1233) >> 12);
  const std::size_t digits = guess + ((value | 1u) >= kPowers[guess] ? 1 : 0);
  char* end = out + digits;
  // Numbers of a card file fit 32 bits, where a division is cheaper.
  if (value <= 0xFFFFFFFFu) {
    PutDigitsBefore(end, static_cast<std::uint32_t>(value));
  } else {
    PutDigitsBefore(end, value);
  }
  return end;
}

char* PutDecimal(char* out, std::int64_t value) {
  // The longest negative number takes a sign and 19 digits, which kMaxDecimal still covers.
  if (value >= 0) return PutDecimal(out, static_cast<std::uint64_t>(value));
  *out++ = '-';
  // The magnitude of the smallest value does not fit its own type.
  return PutDecimal(out, static_cast<std::uint64_t>(-(value + 1)) + 1);
}

}  // namespace cardfile::tool
