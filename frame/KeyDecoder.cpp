#include "frame/KeyDecoder.h"

#include "frame/LineEditor.h"

namespace cardfile {
namespace {

// The byte classes of a control sequence.
bool IsParameterOrIntermediate(char byte) {
  return byte >= 0x20 && byte <= 0x3F;
}

bool IsFinal(char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

}  // namespace

void KeyDecoder::Put(char key) {
  keys_[(first_ + count_) % 2] = key;
  ++count_;
}

bool KeyDecoder::Next(char& key) {
  if (count_ == 0) return false;
  key = keys_[first_];
  first_ = (first_ + 1) % 2;
  --count_;
  return true;
}

void KeyDecoder::Feed(char byte) {
  switch (state_) {
    case State::kKey:
      if (byte == kEscape) {
        state_ = State::kEscape;
      } else {
        Put(byte);
      }
      return;
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kControlSequence;
      } else if (byte == 'O') {
        state_ = State::kSingleShift;
      } else if (byte == kEscape) {
        Put(kEscape);  // the first was lone; the second may start a sequence
      } else {
        Put(kEscape);
        Put(byte);
        state_ = State::kKey;
      }
      return;
    case State::kControlSequence:
      if (IsParameterOrIntermediate(byte)) return;
      state_ = State::kKey;
      // A byte that cannot be part of a sequence ends it and is a key.
      if (!IsFinal(byte)) Feed(byte);
      return;
    case State::kSingleShift:
      state_ = State::kKey;
      if (!IsFinal(byte)) Feed(byte);
      return;
  }
}

void KeyDecoder::Timeout() {
  if (state_ == State::kEscape) Put(kEscape);
  state_ = State::kKey;
}

}  // namespace cardfile
