// Every number in a card file is little-endian; these are the only places
// that turn numbers into bytes and back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardfile {

inline void EncodeFixed16(std::byte* dst, std::uint16_t value) {
  dst[0] = static_cast<std::byte>(value & 0xFFu);
  dst[1] = static_cast<std::byte>(value >> 8);
}

inline void EncodeFixed32(std::byte* dst, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

inline std::uint16_t DecodeFixed16(const std::byte* src) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(src[0]) |
                                    (std::to_integer<unsigned>(src[1]) << 8));
}

inline std::uint32_t DecodeFixed32(const std::byte* src) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(src[i]);
  return value;
}

inline void EncodeSigned32(std::byte* dst, std::int32_t value) {
  EncodeFixed32(dst, static_cast<std::uint32_t>(value));
}

inline std::int32_t DecodeSigned32(const std::byte* src) {
  return static_cast<std::int32_t>(DecodeFixed32(src));
}

}  // namespace cardfile
