// Keys from a terminal, told apart from the escape sequences that its cursor
// and function keys send. A lone ESC is a key of its own; ESC followed at
// once by "[" (a CSI sequence, up to its final byte) or by "O" (an SS3
// sequence, one more byte) is a key without a meaning here and is dropped
// whole. What "at once" means is the reader's: it calls Timeout when no byte
// came within kSequenceGap while Waiting.
//
// No I/O here, so that a table of byte sequences and pauses can drive it.
#pragma once

#include <chrono>
#include <cstddef>

namespace cardfile {

// Longer than a terminal takes between the bytes of one key's sequence,
// shorter than a person takes between two keys.
inline constexpr std::chrono::milliseconds kSequenceGap{50};

class KeyDecoder final {
 public:
  // One byte from the terminal.
  void Feed(char byte);
  // No byte came within kSequenceGap while Waiting: a pending ESC is a lone
  // ESC, and a sequence cut short is dropped.
  void Timeout();
  // Whether the bytes read so far may still be the start of a sequence.
  bool Waiting() const { return state_ != State::kKey; }
  // Takes the next whole key; false when there is none yet.
  bool Next(char& key);

 private:
  enum class State { kKey, kEscape, kControlSequence, kSingleShift };

  void Put(char key);

  State state_ = State::kKey;
  // At most two keys wait: a lone ESC and the byte that showed it was one.
  char keys_[2] = {};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace cardfile
