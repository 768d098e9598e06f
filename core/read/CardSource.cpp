#include "core/read/CardSource.h"

#include <array>

#include "core/descriptors/DescriptorIo.h"

namespace cardfile {

FileSource::~FileSource() {
  if (owned_) CloseDescriptor(fd_);
}

int FileSource::Hold(std::int64_t offset, std::size_t size) {
  block_.resize(std::max(block_size_, size));
  data_ = block_.data();
  start_ = offset;
  held_ = 0;
  while (held_ < size) {
    std::size_t got = 0;
    const int error = ReadOnce(fd_, offset + static_cast<std::int64_t>(held_),
                               std::span(block_).subspan(held_), got);
    if (error != 0) {
      held_ = 0;
      return error;
    }
    if (got == 0) break;  // end of file
    held_ += got;
  }
  return 0;
}

int ReadHeaderCard(CardSource& source, HeaderSnapshot& snapshot) {
  std::array<std::byte, kHeaderCardSize> bytes{};
  if (const int error = source.Read(kHeaderCardStart, bytes, snapshot.header_bytes); error != 0) {
    return error;
  }
  if (snapshot.header_bytes == kHeaderCardSize) snapshot.header_card = DecodeHeaderCard(bytes);
  return 0;
}

}  // namespace cardfile
