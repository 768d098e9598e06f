// Moves a record one field per call of the file access layer, as the format
// is defined, and emits a field's own diagnostic when the layer refuses its
// transfer. Tallies whether every field went through whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "cardfile/Export.h"
#include "cardfile/FileAccess.h"
#include "cardfile/TimeDate.h"

namespace cardfile {

class CARDFILE_INTERNAL_API FieldWriter final {
 public:
  explicit FieldWriter(FileHandle handle) : handle_(handle) {}

  void Bytes(std::span<const std::byte> bytes, std::string_view diagnostic);
  void Text(std::span<const char> text, std::string_view diagnostic);
  void Pos(FilePos value, std::string_view diagnostic);
  void U16(std::uint16_t value, std::string_view diagnostic);
  void U8(std::uint8_t value, std::string_view diagnostic);
  void Stamp(const DateStamp& value, std::string_view diagnostic);

  // True when every transfer so far was written completely.
  bool whole() const { return whole_; }
  // The bytes of the last field that reached the file, also when its write
  // failed part of the way.
  std::uint16_t last_written() const { return last_written_; }
  bool last_whole() const { return last_whole_; }

 private:
  FileHandle handle_;
  bool whole_ = true;
  std::uint16_t last_written_ = 0;
  bool last_whole_ = true;
};

// A refused read leaves its field as it was; a read cut short by the end of
// the file replaces only the bytes it delivered.
class CARDFILE_INTERNAL_API FieldReader final {
 public:
  explicit FieldReader(FileHandle handle) : handle_(handle) {}

  void Bytes(std::span<std::byte> bytes, std::string_view diagnostic);
  void Text(std::span<char> text, std::string_view diagnostic);
  void Pos(FilePos& value, std::string_view diagnostic);
  void U16(std::uint16_t& value, std::string_view diagnostic);
  void U8(std::uint8_t& value, std::string_view diagnostic);
  void Stamp(DateStamp& value, std::string_view diagnostic);

  // Bytes delivered by all transfers so far.
  std::uint32_t bytes() const { return bytes_; }

 private:
  FileHandle handle_;
  std::uint32_t bytes_ = 0;
};

}  // namespace cardfile
