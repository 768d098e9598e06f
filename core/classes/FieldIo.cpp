/*
 * Gathers fields in one buffer, moves them together, and then deals field by field with whatever
 * did not move. Add puts each field straight behind the last, so the order of the calls is the
 * layout on disk. A writer encodes values as they are added and needs Send before it settles. A
 * reader keeps pointers to its targets, which must stay alive until Receive fills them.
 */
#include "core/classes/FieldIo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cardfile/Console.h"
#include "core/format/LittleEndian.h"
#include "core/handles/FileAccessInternal.h"

namespace cardfile {

std::span<std::byte> FieldRecord::Add(std::size_t size, Kind kind, void* target,
                                      std::string_view diagnostic) {
  // The records are the format's own, all far below these bounds.
  if (count_ == kMaxFields || size_ + size > kMaxBytes) std::abort();
  // Fields of 4, 4, 4, 4, 1 and 4 bytes, the header card's, get offsets 0, 4, 8, 12, 16 and 17 and
  // a size of 21.
  fields_[count_++] = {static_cast<std::uint16_t>(size_), static_cast<std::uint16_t>(size), kind,
                       target, diagnostic};
  const std::span<std::byte> room = std::span(buffer_).subspan(size_, size);
  size_ += size;
  return room;
}

void FieldRecord::ExpectAt(std::size_t offset) const {
  if (size_ != offset) std::abort();
}

void RecordWriter::Bytes(std::span<const std::byte> bytes, std::string_view diagnostic) {
  const std::span<std::byte> room = Add(bytes.size(), Kind::kRaw, nullptr, diagnostic);
  std::copy(bytes.begin(), bytes.end(), room.begin());
}

void RecordWriter::Text(std::span<const char> text, std::string_view diagnostic) {
  Bytes(std::as_bytes(text), diagnostic);
}

void RecordWriter::Pos(FilePos value, std::string_view diagnostic) {
  EncodeSigned32(Add(kPosSize, Kind::kPos, nullptr, diagnostic).data(), value);
}

void RecordWriter::U16(std::uint16_t value, std::string_view diagnostic) {
  EncodeFixed16(Add(2, Kind::kU16, nullptr, diagnostic).data(), value);
}

void RecordWriter::U8(std::uint8_t value, std::string_view diagnostic) {
  Add(1, Kind::kU8, nullptr, diagnostic)[0] = static_cast<std::byte>(value);
}

void RecordWriter::Stamp(const DateStamp& value, std::string_view diagnostic) {
  EncodeDateStamp(Add(kDateStampSize, Kind::kStamp, nullptr, diagnostic).data(), value);
}

void RecordWriter::Send() {
  std::uint16_t done = 0;
  WriteBytesPartly(handle_, std::span(buffer_).first(size_), done);
  sent_ = done;
  // Read at once, as the next call to the layer can replace it.
  send_status_ = IoStatus();
  failed_ = send_status_ != 0;
}

void RecordWriter::SettleUpTo(std::size_t end) {
  // settled_ outlives the call, so no field is settled twice, and an end past the last field does
  // no harm.
  for (; settled_ < std::min(end, count_); ++settled_) {
    const Field& field = fields_[settled_];
    const std::size_t field_end = std::size_t{field.offset} + field.size;
    if (field_end <= sent_) {
      field_whole_[settled_] = true;
      continue;
    }
    // A lone field is not tried again even if it was cut short without an error; failure() then
    // stays 0, so only whole() shows it.
    if (count_ == 1 || failed_) {
      // The transfer failed in this field: that is the field's own write
      // failing, whatever a second try would do. The fields after it go on.
      failed_ = false;
      if (failure_ == 0) failure_ = send_status_;
      WriteDiagnostic(field.diagnostic);
      continue;
    }
    // With 10 bytes sent, a field at 8 goes on from 10, and the one at 12 starts at its own
    // offset.
    const std::size_t from = std::max<std::size_t>(sent_, field.offset);
    std::uint16_t done = 0;
    WriteBytesPartly(handle_, std::span(buffer_).subspan(from, field_end - from), done);
    field_whole_[settled_] = IoStatus() == 0;
    if (!field_whole_[settled_]) {
      if (failure_ == 0) failure_ = IoStatus();
      WriteDiagnostic(field.diagnostic);
    }
  }
}

bool RecordWriter::Whole(std::size_t first, std::size_t end) const {
  for (std::size_t i = first; i < std::min(end, count_); ++i) {
    // A field not yet settled counts as not whole, so ask after settling; an empty range is whole.
    if (i >= settled_ || !field_whole_[i]) return false;
  }
  return true;
}

void RecordReader::Bytes(std::span<std::byte> bytes, std::string_view diagnostic) {
  const std::span<std::byte> room = Add(bytes.size(), Kind::kRaw, bytes.data(), diagnostic);
  // The old value goes in first: bytes that never arrive leave it in place when Receive copies the
  // buffer back. The other kinds below do the same.
  std::copy(bytes.begin(), bytes.end(), room.begin());
}

void RecordReader::Text(std::span<char> text, std::string_view diagnostic) {
  Bytes(std::as_writable_bytes(text), diagnostic);
}

void RecordReader::Pos(FilePos& value, std::string_view diagnostic) {
  EncodeSigned32(Add(kPosSize, Kind::kPos, &value, diagnostic).data(), value);
}

void RecordReader::U16(std::uint16_t& value, std::string_view diagnostic) {
  EncodeFixed16(Add(2, Kind::kU16, &value, diagnostic).data(), value);
}

void RecordReader::U8(std::uint8_t& value, std::string_view diagnostic) {
  Add(1, Kind::kU8, &value, diagnostic)[0] = static_cast<std::byte>(value);
}

void RecordReader::Stamp(DateStamp& value, std::string_view diagnostic) {
  EncodeDateStamp(Add(kDateStampSize, Kind::kStamp, &value, diagnostic).data(), value);
}

void RecordReader::Receive() {
  std::uint16_t got = 0;
  ReadBytesPartly(handle_, std::span(buffer_).first(size_), got);
  const bool failed = IoStatus() != 0;
  for (std::size_t i = 0; i < count_; ++i) {
    const Field& field = fields_[i];
    const std::size_t field_end = std::size_t{field.offset} + field.size;
    if (field_end <= got) {
      bytes_ += field.size;
      continue;
    }
    if (count_ == 1) {
      // The one transfer was the field's own.
      if (failed) {
        WriteDiagnostic(field.diagnostic);
      } else {
        bytes_ += got;
      }
      continue;
    }
    // Read on from the first byte that did not come, as the field's own read
    // would have; bytes that a failed read delivered stay, as they do there.
    const std::size_t from = std::max<std::size_t>(got, field.offset);
    std::uint16_t done = 0;
    ReadBytesPartly(handle_, std::span(buffer_).subspan(from, field_end - from), done);
    if (IoStatus() != 0) {
      WriteDiagnostic(field.diagnostic);
    } else {
      // If 10 of the header card's 21 bytes come and nothing follows, the fields at 0 and 4 count
      // 8, the one at 8 adds 10 - 8 + 0 = 2, and the later ones add 0.
      bytes_ += static_cast<std::uint32_t>(from - field.offset + done);
    }
  }
  // Runs after the last transfer and for failed fields too, whose targets get back what the buffer
  // kept.
  for (std::size_t i = 0; i < count_; ++i) {
    const Field& field = fields_[i];
    const std::byte* src = buffer_.data() + field.offset;
    // target has lost its type; kind, set with it in the same Add call, is what makes each cast
    // below fit.
    switch (field.kind) {
      case Kind::kRaw:
        std::memcpy(field.target, src, field.size);
        break;
      case Kind::kPos:
        *static_cast<FilePos*>(field.target) = DecodeSigned32(src);
        break;
      case Kind::kU16:
        *static_cast<std::uint16_t*>(field.target) = DecodeFixed16(src);
        break;
      case Kind::kU8:
        *static_cast<std::uint8_t*>(field.target) = std::to_integer<std::uint8_t>(*src);
        break;
      case Kind::kStamp:
        *static_cast<DateStamp*>(field.target) = DecodeDateStamp(src);
        break;
    }
  }
}

}  // namespace cardfile
