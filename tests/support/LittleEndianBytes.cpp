/*
 * Encodes and decodes numbers byte by byte with shifts, so the result does not depend on the
 * host's byte order.
 */
#include "tests/support/LittleEndianBytes.h"

namespace cardfile::testsupport {

std::int32_t Le32At(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // Starts at the highest byte, so bytes that end too early throw at once. The unsigned char cast
  // keeps a byte such as 0xBE from being sign-extended.
  for (std::size_t i = 4; i > 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i - 1));
  }
  return static_cast<std::int32_t>(value);
}

std::uint16_t Le16At(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                                    (static_cast<unsigned char>(bytes.at(offset + 1)) << 8));
}

void PutLe16(std::string& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<char>(value & 0xFFu));
  bytes.push_back(static_cast<char>(value >> 8));
}

void PutLe32(std::string& bytes, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (unsigned shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<char>((bits >> shift) & 0xFFu));
  }
}

// Needs four bytes at offset: nearer the end, replace would lengthen the string.
void PatchLe32(std::string& bytes, std::size_t offset, std::int32_t value) {
  std::string encoded;
  PutLe32(encoded, value);
  bytes.replace(offset, encoded.size(), encoded);
}

}  // namespace cardfile::testsupport
