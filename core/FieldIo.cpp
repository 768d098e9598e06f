/*
 * Turns typed values into bytes and back, with both classes sending each transfer through their
 * own Bytes method, where the tallies are kept. Writers encode and then transfer; readers encode
 * the current value, read over it and decode the result. A failure does not stop later fields, so
 * a caller has to ask for the outcome itself.
 */
#include "core/FieldIo.h"

#include <array>

#include "cardfile/Console.h"
#include "core/FileAccessInternal.h"
#include "core/LittleEndian.h"

namespace cardfile {

// The layer moves at most 65535 bytes per call, so a span of 70000 ends with status 0 and no
// diagnostic, yet counts as not whole. Once cleared, whole_ stays false, while last_whole_ follows
// the latest field.
void FieldWriter::Bytes(std::span<const std::byte> bytes, std::string_view diagnostic) {
  WriteBytesPartly(handle_, bytes, last_written_);
  if (IoStatus() != 0) WriteDiagnostic(diagnostic);
  last_whole_ = IoStatus() == 0 && last_written_ == bytes.size();
  if (!last_whole_) whole_ = false;
}

void FieldWriter::Text(std::span<const char> text, std::string_view diagnostic) {
  Bytes(std::as_bytes(text), diagnostic);
}

void FieldWriter::Pos(FilePos value, std::string_view diagnostic) {
  std::array<std::byte, kPosSize> bytes{};
  EncodeSigned32(bytes.data(), value);
  Bytes(bytes, diagnostic);
}

void FieldWriter::U16(std::uint16_t value, std::string_view diagnostic) {
  std::array<std::byte, 2> bytes{};
  EncodeFixed16(bytes.data(), value);
  Bytes(bytes, diagnostic);
}

void FieldWriter::U8(std::uint8_t value, std::string_view diagnostic) {
  const std::array<std::byte, 1> bytes{static_cast<std::byte>(value)};
  Bytes(bytes, diagnostic);
}

void FieldWriter::Stamp(const DateStamp& value, std::string_view diagnostic) {
  std::array<std::byte, kDateStampSize> bytes{};
  EncodeDateStamp(bytes.data(), value);
  Bytes(bytes, diagnostic);
}

// Reaching the end of the file is no error: it emits no diagnostic and shows only in the count. A
// refused read adds 0.
void FieldReader::Bytes(std::span<std::byte> bytes, std::string_view diagnostic) {
  std::uint16_t done = 0;
  ReadBytes(handle_, bytes, done);
  if (IoStatus() != 0) WriteDiagnostic(diagnostic);
  bytes_ += done;
}

void FieldReader::Text(std::span<char> text, std::string_view diagnostic) {
  Bytes(std::as_writable_bytes(text), diagnostic);
}

void FieldReader::Pos(FilePos& value, std::string_view diagnostic) {
  std::array<std::byte, kPosSize> bytes{};
  EncodeSigned32(bytes.data(), value);
  Bytes(bytes, diagnostic);
  value = DecodeSigned32(bytes.data());
}

// If the file ends after one of the two bytes, the other still comes from the old value encoded
// beforehand.
void FieldReader::U16(std::uint16_t& value, std::string_view diagnostic) {
  std::array<std::byte, 2> bytes{};
  EncodeFixed16(bytes.data(), value);
  Bytes(bytes, diagnostic);
  value = DecodeFixed16(bytes.data());
}

void FieldReader::U8(std::uint8_t& value, std::string_view diagnostic) {
  std::array<std::byte, 1> bytes{static_cast<std::byte>(value)};
  Bytes(bytes, diagnostic);
  value = std::to_integer<std::uint8_t>(bytes[0]);
}

void FieldReader::Stamp(DateStamp& value, std::string_view diagnostic) {
  std::array<std::byte, kDateStampSize> bytes{};
  EncodeDateStamp(bytes.data(), value);
  Bytes(bytes, diagnostic);
  value = DecodeDateStamp(bytes.data());
}

}  // namespace cardfile
