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

// Written out byte by byte, which compilers turn into one move.
inline void EncodeFixed32(std::byte* dst, std::uint32_t value) {
  dst[0] = static_cast<std::byte>(value & 0xFFu);
  dst[1] = static_cast<std::byte>((value >> 8) & 0xFFu);
  dst[2] = static_cast<std::byte>((value >> 16) & 0xFFu);
  dst[3] = static_cast<std::byte>(value >> 24);
}

inline std::uint16_t DecodeFixed16(const std::byte* src) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(src[0]) |
                                    (std::to_integer<unsigned>(src[1]) << 8));
}

inline std::uint32_t DecodeFixed32(const std::byte* src) {
  return std::to_integer<std::uint32_t>(src[0]) | (std::to_integer<std::uint32_t>(src[1]) << 8) |
         (std::to_integer<std::uint32_t>(src[2]) << 16) |
         (std::to_integer<std::uint32_t>(src[3]) << 24);
}

inline void EncodeSigned32(std::byte* dst, std::int32_t value) {
  EncodeFixed32(dst, static_cast<std::uint32_t>(value));
}

inline std::int32_t DecodeSigned32(const std::byte* src) {
  return static_cast<std::int32_t>(DecodeFixed32(src));
}

}  // namespace cardfile
