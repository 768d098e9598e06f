/*
 * Edits a line in a caller's buffer, one key at a time. Feed has Classify name the key's action,
 * changes the buffer and the count, and sends the echo through the callback, with one kDelete for
 * each character to rub out. MapOutput gives the bytes that such a character becomes on the
 * screen.
 */
#include "frame/LineEditor.h"

namespace cardfile {

KeyAction Classify(const KeyMap& keys, char key) {
  // The terminal's own keys are tested first, so DEL set as its erase key takes one character,
  // while otherwise DEL empties the line.
  if (keys.terminal) {
    if (keys.has_erase && key == keys.erase) return KeyAction::kEraseOne;
    if (keys.has_kill && key == keys.kill) return KeyAction::kEraseAll;
    if (keys.has_eof && key == keys.eof) return KeyAction::kEndOfInput;
  }
  switch (key) {
    case kCarriageReturn:
    case kLineFeed:
    case kLineEndCode:
      return KeyAction::kLineEnd;
    case kBackspace:
      return KeyAction::kEraseOne;
    case kDelete:
      return KeyAction::kEraseAll;
    case kEscape:
      return KeyAction::kCancel;
    default:
      return KeyAction::kStore;
  }
}

std::size_t MapOutput(char c, char (&out)[4]) {
  switch (c) {
    case kLineEndCode:
      out[0] = kCarriageReturn;
      out[1] = kLineFeed;
      return 2;
    case kFormFeed:  // ANSI "erase display"
      out[0] = kEscape;
      out[1] = '[';
      out[2] = '2';
      out[3] = 'J';
      return 4;
    case kDelete:  // rub out the character left of the cursor
      out[0] = kBackspace;
      out[1] = ' ';
      out[2] = kBackspace;
      return 3;
    default:
      out[0] = c;
      return 1;
  }
}

void LineEditor::Terminate() {
  // A line that fills the buffer gets no NUL, so its end is known only from count().
  if (count_ < buffer_.size()) buffer_[count_] = kNul;
}

void LineEditor::EraseEchoed(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) echo_(context_, kDelete);
}

void LineEditor::Finish() {
  Terminate();
}

bool LineEditor::Feed(char key) {
  const KeyAction action = Classify(keys_, key);
  switch (action) {
    case KeyAction::kLineEnd:
      Terminate();
      return true;
    case KeyAction::kEraseOne:
      if (count_ > 0) {
        EraseEchoed(1);
        --count_;
      }
      return false;
    case KeyAction::kEraseAll:
      EraseEchoed(count_);
      count_ = 0;
      return false;
    case KeyAction::kEndOfInput:
      if (count_ == 0) {
        input_ended_ = true;
        return true;
      }
      break;  // inside a line it is a typed character
    case KeyAction::kCancel:
    case KeyAction::kStore:
      break;
  }
  // The length before this key, kept for a cancel. After "abc" with room left, a piped ESC is
  // stored and echoed, so 4 characters are rubbed out; on a terminal it is not echoed and 3 are.
  const std::size_t shown = count_;
  // With the buffer full, a key is dropped without an echo and the line stays open until a key
  // ends it.
  const bool stored = count_ < buffer_.size();
  if (stored) {
    buffer_[count_] = key;
    ++count_;
  }
  // A raw ESC would start a control sequence on a terminal's screen.
  const bool echoed = stored && !(action == KeyAction::kCancel && keys_.terminal);
  if (echoed) echo_(context_, key);
  if (action == KeyAction::kCancel) {
    // Only what was echoed is on the screen to be erased.
    EraseEchoed(shown + (echoed ? 1 : 0));
    // A cancelled line leaves the same result as an empty one: count 0 and, if there is room, a
    // NUL.
    if (!buffer_.empty()) buffer_[0] = kNul;
    count_ = 0;
    return true;
  }
  return false;
}

}  // namespace cardfile
