/*
 * Collects text in one buffer and hands it to the stream in blocks, and keeps the first errno that
 * a failed write left. Callers alternate Room and Written; a later Room may flush or replace the
 * buffer, so an old pointer must not be kept.
 */
#include "tool/BlockWriter.h"

#include <cerrno>

namespace cardfile::tool {

BlockWriter::BlockWriter(std::ostream& out, Progress* progress)
    : out_(out),
      progress_(progress),
      block_(new char[kBlockBytes + kMostAtOnce]),
      capacity_(kBlockBytes + kMostAtOnce) {}

BlockWriter::~BlockWriter() {
  Flush();
}

char* BlockWriter::Room(std::size_t bytes) {
  if (bytes > kMostAtOnce) {
    // Longer than any line: a block of its own.
    Flush();
    if (bytes > capacity_) {
      block_.reset(new char[bytes]);
      capacity_ = bytes;
    }
  }
  return block_.get() + used_;
}

void BlockWriter::Written(char* end) {
  used_ = static_cast<std::size_t>(end - block_.get());
  if (used_ >= kBlockBytes) Flush();
}

void BlockWriter::Flush() {
  if (used_ == 0) return;
  if (progress_ != nullptr) progress_->Clear();
  errno = 0;
  out_.write(block_.get(), static_cast<std::streamsize>(used_));
  NoteWriteFailure(out_);
  used_ = 0;
}

namespace {
int first_write_failure = 0;
}  // namespace

int WriteFailureReason() {
  return first_write_failure;
}

void NoteWriteFailure(const std::ostream& out) {
  if (!out && first_write_failure == 0) first_write_failure = errno;
}

void ForgetWriteFailure() {
  first_write_failure = 0;
}

}  // namespace cardfile::tool
