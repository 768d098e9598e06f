// Text for a stream, collected and handed over a large block at a time: a
// dump writes millions of short lines, and a stream written line by line
// costs a system call for every few of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

#include "cardfile/CardReader.h"
#include "core/descriptors/BlockSize.h"
#include "tool/Progress.h"

namespace cardfile::tool {

class BlockWriter final {
 public:
  // Room for more than this at once hands the block over first.
  static constexpr std::size_t kMostAtOnce = 64 * 1024;

  // progress, when given, is taken off the screen before each block.
  explicit BlockWriter(std::ostream& out, Progress* progress = nullptr);
  // Hands over what is left.
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Where up to bytes may be written next; Written then says where the
  // text ends.
  char* Room(std::size_t bytes);
  // Takes the text up to end, and hands the block over when it is full.
  void Written(char* end);
  // Hands over what has been taken.
  void Flush();
  // Forgets what has been taken and not yet handed over.
  void Drop() { used_ = 0; }

 private:
  std::ostream& out_;
  Progress* progress_;
  std::unique_ptr<char[]> block_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// The system's reason (an errno value) for the first write to a stream
// that failed, once NoteWriteFailure has seen the stream fail; 0 before. A
// stream keeps only that it failed, and errno is gone by the time the
// failure is reported.
int WriteFailureReason();
// Call right after writing to out, with errno cleared before: keeps errno
// when out has just failed. A stream that fails without a system call
// leaves errno at 0, and no reason is kept.
void NoteWriteFailure(const std::ostream& out);
// For a new run of the tool.
void ForgetWriteFailure();

// How many cards go by between two updates of the progress line: often
// enough to move on a terminal, and too seldom to cost anything.
inline constexpr std::uint64_t kCardsPerProgress = 4096;

// Writes text(card, room) for every card that cards still walks, where
// text writes at most room bytes and answers where its text ends. The
// position shows every few thousand cards, and is off the screen at the end.
template <typename Text>
void WriteEachCard(CardCursor& cards, std::ostream& out, Progress& progress, std::size_t room,
                   Text text) {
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
