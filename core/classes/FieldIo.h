// Moves a record (a header card, a card header, a body, or a whole card) in
// one transfer of the file access layer at the current position, and keeps
// to what one transfer per field would have done: when the transfer fails,
// the field it failed in has failed, with its diagnostic, and the fields
// after it go one per call, each with its own diagnostic when the layer
// refuses it. So the
// diagnostics, their order, IoStatus and the bytes are those of one call per
// field; only a record that moves whole costs one call instead of several.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "cardfile/Export.h"
#include "cardfile/FileAccess.h"
#include "cardfile/TimeDate.h"

namespace cardfile {

// The fields of one record, laid out back to back as on disk.
class CARDFILE_INTERNAL_API FieldRecord {
 public:
  static constexpr std::size_t kMaxBytes = kCardHeaderSize + kPlaceBodySize;
  static constexpr std::size_t kMaxFields = 16;

  std::size_t fields() const { return count_; }
  std::size_t size() const { return size_; }
  // Holds a record's order of fields to the format's offsets: stops the
  // program unless the next field starts offset bytes into the record. The
  // layout is fixed, so any run of the code shows a field out of place.
  void ExpectAt(std::size_t offset) const;

 protected:
  enum class Kind : std::uint8_t { kRaw, kPos, kU16, kU8, kStamp };
  struct Field {
    std::uint16_t offset = 0;
    std::uint16_t size = 0;
    Kind kind = Kind::kRaw;
    void* target = nullptr;  // where a read puts the field
    std::string_view diagnostic;
  };

  explicit FieldRecord(FileHandle handle) : handle_(handle) {}
  // Room for a field of size bytes at the end of the record.
  std::span<std::byte> Add(std::size_t size, Kind kind, void* target, std::string_view diagnostic);

  FileHandle handle_;
  std::array<std::byte, kMaxBytes> buffer_{};
  std::array<Field, kMaxFields> fields_{};
  std::size_t count_ = 0;
  std::size_t size_ = 0;
};

class CARDFILE_INTERNAL_API RecordWriter final : public FieldRecord {
 public:
  explicit RecordWriter(FileHandle handle) : FieldRecord(handle) {}

  void Bytes(std::span<const std::byte> bytes, std::string_view diagnostic);
  void Text(std::span<const char> text, std::string_view diagnostic);
  void Pos(FilePos value, std::string_view diagnostic);
  void U16(std::uint16_t value, std::string_view diagnostic);
  void U8(std::uint8_t value, std::string_view diagnostic);
  void Stamp(const DateStamp& value, std::string_view diagnostic);

  // Writes every field in one transfer at the current position.
  void Send();
  // The fields before end that the transfer did not write whole go again,
  // from the first byte that did not move, one write per field at the
  // current position. When the transfer ended in an error, the field it
  // failed in failed: it gets its diagnostic and is not tried again, and
  // the fields after it go on. Call it in field order; a caller may write elsewhere
  // between two calls, and must put the position back to where the record
  // stopped moving (the start of the record plus sent()) when that lies
  // beyond the fields settled so far.
  void SettleUpTo(std::size_t end);
  void Settle() { SettleUpTo(count_); }

  // Bytes that the one transfer moved.
  std::size_t sent() const { return sent_; }
  // True when every field of [first, end), settled, went whole.
  bool Whole(std::size_t first, std::size_t end) const;
  bool whole() const { return Whole(0, count_); }
  // The layer's code of the first field that did not go whole; 0 when none.
  std::uint16_t failure() const { return failure_; }

 private:
  std::size_t settled_ = 0;
  std::size_t sent_ = 0;
  std::uint16_t send_status_ = 0;
  std::uint16_t failure_ = 0;
  bool failed_ = false;  // the transfer ended in an error, not yet taken by a field
  std::array<bool, kMaxFields> field_whole_{};
};

// A refused read leaves its field as it was; a read cut short by the end of
// the file replaces only the bytes it delivered.
class CARDFILE_INTERNAL_API RecordReader final : public FieldRecord {
 public:
  explicit RecordReader(FileHandle handle) : FieldRecord(handle) {}

  void Bytes(std::span<std::byte> bytes, std::string_view diagnostic);
  void Text(std::span<char> text, std::string_view diagnostic);
  void Pos(FilePos& value, std::string_view diagnostic);
  void U16(std::uint16_t& value, std::string_view diagnostic);
  void U8(std::uint8_t& value, std::string_view diagnostic);
  void Stamp(DateStamp& value, std::string_view diagnostic);

  // Reads every field in one transfer at the current position, reads what
  // that did not deliver field by field, and puts the values into the
  // fields.
  void Receive();

  // Bytes delivered, counted as one read per field would count them.
  std::uint32_t bytes() const { return bytes_; }

 private:
  std::uint32_t bytes_ = 0;
};

}  // namespace cardfile
