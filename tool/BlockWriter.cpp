#include "tool/BlockWriter.h"

namespace cardfile::tool {
namespace {

// Often enough to move on a terminal, and too seldom to cost anything.
constexpr std::uint64_t kCardsPerProgress = 4096;

}  // namespace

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
  out_.write(block_.get(), static_cast<std::streamsize>(used_));
  used_ = 0;
}

void WriteEachCard(CardCursor& cards, std::ostream& out, Progress& progress, std::size_t room,
                   char* (*text)(const ChainCard& card, char* room)) {
  {
    BlockWriter block(out, &progress);
    for (std::uint64_t shown = 1; cards.Next(); ++shown) {
      block.Written(text(cards.card(), block.Room(room)));
      if (shown % kCardsPerProgress == 0) progress.At(cards.card().position);
    }
  }
  progress.Clear();
}

}  // namespace cardfile::tool
