// A card file opened for examination: read-only, under exactly the name given.
#pragma once

#include <memory>
#include <string>

#include "tool/CardScan.h"

namespace cardfile::scan {

class FileSource final : public ByteSource {
 public:
  // The error of Open for a name that leads to something other than a
  // regular file or a directory: a device or a FIFO holds no card file.
  static constexpr int kNotRegularFile = -1;

  // Opens name for reading only; answers nullptr and sets error (an errno
  // value or kNotRegularFile) when the name leads to no regular file that
  // can be read.
  static std::unique_ptr<FileSource> Open(const std::string& name, int& error);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Reads the header card and the file's length under a shared lock on the
  // header card, which an appender holds exclusively from before it loads
  // the header card until it has rewritten it.
  HeaderSnapshot LoadHeader() override;
  std::size_t ReadAt(std::int64_t offset, std::span<std::byte> buffer) override;

  int descriptor() const { return fd_; }

 private:
  explicit FileSource(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace cardfile::scan
