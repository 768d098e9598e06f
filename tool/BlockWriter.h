// Text for a stream, collected and handed over a large block at a time: a
// dump writes millions of short lines, and a stream written line by line
// costs a system call for every few of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

#include "cardfile/CardReader.h"
#include "tool/Progress.h"

namespace cardfile::tool {

class BlockWriter final {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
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

// Writes text(card, room) for every card that cards still walks, where
// text writes at most room bytes and answers where its text ends. The
// position shows every few thousand cards, and is off the screen at the end.
void WriteEachCard(CardCursor& cards, std::ostream& out, Progress& progress, std::size_t room,
                   char* (*text)(const ChainCard& card, char* room));

}  // namespace cardfile::tool
