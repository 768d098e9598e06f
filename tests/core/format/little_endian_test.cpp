/*
 * Checks that the 16-bit and 32-bit coders put the low byte first whatever the byte order of the
 * machine. Values are encoded into a four-byte buffer, turned into plain integers by AsRaw and
 * compared with bytes written out by hand; FromRaw goes the other way, to feed chosen bytes to the
 * decoders.
 */
#include "core/format/LittleEndian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace cardfile {
namespace {

using Raw = std::array<std::uint8_t, 4>;

// std::byte does not convert to an integer by itself, so each one is converted explicitly.
Raw AsRaw(const std::array<std::byte, 4>& bytes) {
  Raw raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = std::to_integer<std::uint8_t>(bytes[i]);
  return raw;
}

std::array<std::byte, 4> FromRaw(const Raw& raw) {
  std::array<std::byte, 4> bytes{};
  for (std::size_t i = 0; i < raw.size(); ++i) bytes[i] = static_cast<std::byte>(raw[i]);
  return bytes;
}

TEST(LittleEndianTest, ThirtyTwoBitsGoLowByteFirst) {
  std::array<std::byte, 4> bytes{};
  EncodeFixed32(bytes.data(), 0x04030201u);
  EXPECT_EQ(AsRaw(bytes), (Raw{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(DecodeFixed32(bytes.data()), 0x04030201u);
  // High bytes must not be sign-extended into the others.
  EXPECT_EQ(DecodeFixed32(FromRaw({0xFF, 0x80, 0xFE, 0x7F}).data()), 0x7FFE80FFu);
}

TEST(LittleEndianTest, SixteenBitsGoLowByteFirst) {
  // The buffer is two bytes longer than the value, so a write that runs over changes a zero.
  std::array<std::byte, 4> bytes{};
  EncodeFixed16(bytes.data(), 0x0201u);
  EXPECT_EQ(AsRaw(bytes), (Raw{0x01, 0x02, 0x00, 0x00})) << "wrote past its two bytes";
  EXPECT_EQ(DecodeFixed16(bytes.data()), 0x0201u);
  EXPECT_EQ(DecodeFixed16(FromRaw({0xFF, 0xFE, 0, 0}).data()), 0xFEFFu);
}

// The extremes prove that the sign bit travels in the last byte: the minimum ends in 0x80, the
// maximum in 0x7F.
TEST(LittleEndianTest, SignedPositionsRoundTrip) {
  struct Case {
    std::int32_t value;
    Raw bytes;
  };
  const Case cases[] = {
      {21, {0x15, 0x00, 0x00, 0x00}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {std::numeric_limits<std::int32_t>::min(), {0x00, 0x00, 0x00, 0x80}},
      {std::numeric_limits<std::int32_t>::max(), {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    std::array<std::byte, 4> bytes{};
    EncodeSigned32(bytes.data(), c.value);
    EXPECT_EQ(AsRaw(bytes), c.bytes) << c.value;
    EXPECT_EQ(DecodeSigned32(bytes.data()), c.value);
  }
}

}  // namespace
}  // namespace cardfile
