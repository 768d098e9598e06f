// Line editing for console input, kept apart from where the bytes come from
// so that a table of key sequences can drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace cardfile {

// Control codes that the console gives a meaning to.
inline constexpr char kNul = 0;
inline constexpr char kBackspace = 8;
inline constexpr char kLineFeed = 10;
inline constexpr char kFormFeed = 12;
inline constexpr char kCarriageReturn = 13;
inline constexpr char kEscape = 27;
inline constexpr char kLineEndCode = 30;  // the internal line-end code
inline constexpr char kDelete = 127;

// What a key does to the line being edited.
enum class KeyAction { kStore, kEraseOne, kEraseAll, kCancel, kLineEnd, kEndOfInput };

// Which keys edit. On piped input only BS and DEL erase; a terminal adds its
// own erase and kill keys, and its end-of-file key ends the input when the
// line is empty.
struct KeyMap {
  bool terminal = false;
  char erase = kBackspace;  // VERASE, when terminal
  char kill = kDelete;      // VKILL, when terminal
  bool has_erase = false;
  bool has_kill = false;
  char eof = 4;  // VEOF, when terminal
  bool has_eof = false;
};

KeyAction Classify(const KeyMap& keys, char key);

// The characters that the console writes for one character of output.
// Returns the number of bytes placed in out (at most 4).
std::size_t MapOutput(char c, char (&out)[4]);

// Edits one line into a caller's fixed buffer. Feed keys until Feed returns
// true; the echo goes to the sink as single output characters, which the
// console then maps.
//
// On a terminal ESC is stored but not echoed: a raw ESC would start a
// control sequence on the screen. The line it empties is still rubbed out.
class LineEditor final {
 public:
  using Echo = void (*)(void* context, char c);

  LineEditor(std::span<char> buffer, const KeyMap& keys, Echo echo, void* context)
      : buffer_(buffer), keys_(keys), echo_(echo), context_(context) {}

  // Returns true when the line is complete, or when the input ended.
  bool Feed(char key);
  // Ends the line as a line end would (end of input after some keys).
  void Finish();
  // The terminal's end-of-file key came on an empty line: the buffer is
  // untouched and the input is over.
  bool input_ended() const { return input_ended_; }
  std::size_t count() const { return count_; }

 private:
  void Terminate();
  void EraseEchoed(std::size_t n);

  std::span<char> buffer_;
  KeyMap keys_;
  Echo echo_;
  void* context_;
  std::size_t count_ = 0;
  bool input_ended_ = false;
};

}  // namespace cardfile
