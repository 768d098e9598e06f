// Where the card file reader's bytes come from: a file (or the copy of a
// stream read to its end) read a block at a time, or bytes in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "cardfile/CardReader.h"
#include "core/descriptors/BlockSize.h"

namespace cardfile {

// Where a reader's bytes come from: an open file or bytes in memory. It
// holds a stretch of them, and shows bytes from there without a copy.
class CardSource {
 public:
  virtual ~CardSource() = default;

  // Shows up to size bytes at offset where the source holds them, fewer
  // only at the end of the file; valid until the next call. Answers 0 or the
  // errno value.
  int View(std::int64_t offset, std::size_t size, std::span<const std::byte>& bytes) {
    if (offset >= start_ &&
        offset + static_cast<std::int64_t>(size) <= start_ + static_cast<std::int64_t>(held_)) {
      bytes = {data_ + (offset - start_), size};
      return 0;
    }
    bytes = {};
    if (const int error = Hold(offset, size); error != 0) return error;
    if (offset < start_ || offset > start_ + static_cast<std::int64_t>(held_)) return 0;
    const auto from = static_cast<std::size_t>(offset - start_);
    bytes = {data_ + from, std::min(size, held_ - from)};
    return 0;
  }

  // The bytes the source holds now, from start on.
  std::span<const std::byte> Held(std::int64_t& start) const {
    start = start_;
    return {data_, held_};
  }

  // The same into buffer; done counts the bytes.
  int Read(std::int64_t offset, std::span<std::byte> buffer, std::size_t& done) {
    std::span<const std::byte> bytes;
    const int error = View(offset, buffer.size(), bytes);
    done = bytes.size();
    if (done != 0) std::memcpy(buffer.data(), bytes.data(), done);
    return error;
  }

 protected:
  // Makes the source hold the size bytes at offset, or as many of them as
  // the file has.
  virtual int Hold(std::int64_t offset, std::size_t size) = 0;

  const std::byte* data_ = nullptr;
  std::int64_t start_ = 0;
  std::size_t held_ = 0;
};

// Reads the file a block at a time and hands out its cards from the block:
// one call per megabyte instead of two per card. The block never grows with
// the file. This is safe because every byte below the TailByte loaded under
// the shared lock is complete and stays as it is, but the last card's
// nxt_infile, whose old and new value both end a walk. The descriptor is
// closed with the source, or stays its caller's.
class FileSource final : public CardSource {
 public:
  static constexpr std::size_t kLeastBlock = 4096;

  FileSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int fd() const { return fd_; }

  // Lets go of the bytes held, so that the next view reads the file again:
  // for a follower, whose file has grown past what it held, or whose last
  // card's nxt_infile has changed since.
  void Forget() { held_ = 0; }

  // A small file needs no block of a megabyte.
  void ExpectLength(std::int64_t length) {
    block_size_ = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length, kLeastBlock, static_cast<std::int64_t>(kBlockBytes)));
  }

 private:
  // Reads the block from offset on, at least size bytes unless the file
  // ends first: a short read is read on, as a read of the card itself would
  // be.
  int Hold(std::int64_t offset, std::size_t size) override;

  int fd_;
  bool owned_;
  std::size_t block_size_ = kBlockBytes;
  std::vector<std::byte> block_;
};

class MemorySource final : public CardSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) {
    data_ = bytes.data();
    held_ = bytes.size();
  }

 private:
  int Hold(std::int64_t, std::size_t) override { return 0; }  // holds them all
};

// Reads the header card, as much of it as the source holds, into snapshot.
// Answers 0 or the errno value.
int ReadHeaderCard(CardSource& source, HeaderSnapshot& snapshot);

}  // namespace cardfile
