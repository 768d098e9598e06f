#include "cardfile/CardReader.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/descriptors/DescriptorIo.h"
#include "core/read/CardReaderInternal.h"
#include "core/read/CardSource.h"

namespace cardfile {

CardReader::CardReader(std::unique_ptr<CardSource> source, std::string name,
                       HeaderSnapshot snapshot, bool streamed)
    : source_(std::move(source)),
      name_(std::move(name)),
      snapshot_(std::move(snapshot)),
      streamed_(streamed) {}

CardReader::~CardReader() = default;
CardReader::CardReader(CardReader&&) noexcept = default;
CardReader& CardReader::operator=(CardReader&&) noexcept = default;

Result<CardReader> CardReader::Open(std::string_view name, OtherFiles others) {
  const std::string path(name);
  int fd = -1;
  if (const int error = OpenForReading(path.c_str(), others == OtherFiles::kReadToEnd, fd);
      error != 0) {
    return MakeError(ErrorCode::kCannotOpen, name, error);
  }
  return OpenOpened(fd, true, name, others);
}

Result<CardReader> CardReader::OpenDescriptor(int fd, std::string_view name, OtherFiles others) {
  return OpenOpened(fd, false, name, others);
}

Result<CardReader> CardReader::OpenOpened(int fd, bool owned, std::string_view name,
                                          OtherFiles others) {
  // Closes an owned file on every way out.
  auto source = std::make_unique<FileSource>(fd, owned);
  FileKind kind = FileKind::kOther;
  HeaderSnapshot snapshot;
  if (const int error = DescribeFile(fd, kind, snapshot.file_length); error != 0) {
    return MakeError(ErrorCode::kCannotRead, name, error);
  }
  if (kind == FileKind::kDirectory) return MakeError(ErrorCode::kIsDirectory, name, EISDIR);
  if (kind != FileKind::kRegular) {
    if (others == OtherFiles::kRefuse) return MakeError(ErrorCode::kNotRegularFile, name, 0);
    // Kept in a file of its own, so that it is read through the block as a
    // card file is, whatever its length. Positions are signed 32-bit: no
    // card file is longer.
    int spool = -1;
    if (const int error = SpoolToEnd(source->fd(), kLargestPos, spool, snapshot.file_length);
        error != 0) {
      return MakeError(ErrorCode::kCannotRead, name, error);
    }
    auto stream = std::make_unique<FileSource>(spool, true);
    stream->ExpectLength(snapshot.file_length);
    if (const int error = ReadHeaderCard(*stream, snapshot); error != 0) {
      return MakeError(ErrorCode::kCannotRead, name, error);
    }
    return CardReader(std::move(stream), std::string(name), std::move(snapshot), true);
  }

  // An appender holds this lock exclusively from before it loads the header
  // card until it has rewritten it, so the header card and the length come
  // from one moment. Where the file system has no locks, the header card is
  // read all the same: only a concurrent append could tear it.
  WaitSharedLock(fd, kHeaderCardStart, kHeaderCardSize);
  int error = LengthUnderLock(fd, false, snapshot.file_length);
  source->ExpectLength(snapshot.file_length);
  if (error == 0) error = ReadHeaderCard(*source, snapshot);
  UnlockRange(fd, kHeaderCardStart, kHeaderCardSize);
  if (error != 0) return MakeError(ErrorCode::kCannotRead, name, error);
  return CardReader(std::move(source), std::string(name), std::move(snapshot));
}

Result<CardReader> ReaderOverOpenFile(int fd, std::string name) {
  auto source = std::make_unique<FileSource>(fd, false);
  HeaderSnapshot snapshot;
  // The caller holds the exclusive lock, through a descriptor open for
  // writing.
  int error = LengthUnderLock(fd, true, snapshot.file_length);
  source->ExpectLength(snapshot.file_length);
  if (error == 0) error = ReadHeaderCard(*source, snapshot);
  if (error != 0) return MakeError(ErrorCode::kCannotRead, name, error);
  return CardReader(std::move(source), std::move(name), std::move(snapshot));
}

CardReader CardReader::FromBytes(std::span<const std::byte> bytes, std::string name) {
  auto source = std::make_unique<MemorySource>(bytes);
  HeaderSnapshot snapshot;
  snapshot.file_length = static_cast<std::int64_t>(bytes.size());
  ReadHeaderCard(*source, snapshot);  // memory cannot fail
  return CardReader(std::move(source), std::move(name), std::move(snapshot));
}

CardCursor CardReader::Cards() const {
  return CardCursor(*source_, snapshot_, name_);
}

Result<CardCursor> CardReader::CardsFrom(FilePos position) const {
  CardCursor cards = Cards();
  if (CursorAccess::Seek(cards, position, true)) return cards;
  return NoCardAt(cards, position, name_);
}

Result<CardCursor> CardReader::CardsAfter(FilePos position) const {
  CardCursor cards = Cards();
  if (CursorAccess::Seek(cards, position, false)) return cards;
  return NoCardAt(cards, position, name_);
}

Error NoCardAt(const CardCursor& cursor, FilePos position, std::string_view name) {
  if (cursor.error()) return *cursor.error();
  Error error = MakeError(ErrorCode::kNotInChain, name, 0);
  error.text = "No card of the chain at position " + std::to_string(position);
  if (!cursor.stop()) {
    error.text += ": the first card past it is at " + std::to_string(cursor.card().position);
  } else if (cursor.stop()->problem) {
    const Finding& problem = *cursor.stop()->problem;
    error.text += ": the walk stopped short of it, at offset " + std::to_string(problem.offset) +
                  ": " + problem.text;
  } else if (cursor.stop()->cards == 0) {
    error.text += ": the file holds no card";
  } else {
    error.text += ": the chain ends with the card at " + std::to_string(cursor.card().position);
  }
  return error;
}

std::string_view FieldText(std::span<const char> field) {
  const auto* nul = static_cast<const char*>(std::memchr(field.data(), '\0', field.size()));
  return {field.data(),
          nul == nullptr ? field.size() : static_cast<std::size_t>(nul - field.data())};
}

}  // namespace cardfile
