// Lines of text read from a descriptor (a pipe, a terminal, a file) a block
// at a time, for a program that appends what comes in as it comes: every
// line as soon as its end is read, every failed read with its errno value,
// and memory bounded by the block and the longest line kept, however long
// a line of the input is.
//
//   cardfile::InputLines lines(0);  // standard input
//   std::string line;
//   while (lines.Next(line, 21) == cardfile::InputLine::kLine) Use(line);
//   if (lines.error() != 0) Report(lines.error());
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/Export.h"
#include "cardfile/Result.h"

namespace cardfile {

enum class InputLine {
  kLine,     // a line, without its end
  kTooLong,  // a line longer than the limit: its first limit bytes only
  kEnd,      // the input ended (a last line without a line end came before)
  kFailed,   // a read failed (error()); the lines before it were whole
};

class CARDFILE_EXPORT InputLines {
 public:
  // Where the bytes come from, for input that is no descriptor: answers 0
  // or an errno value; done = 0 at the end of the input.
  class Source {
   public:
    virtual ~Source() = default;
    virtual int Read(std::span<char> buffer, std::size_t& done) = 0;
  };

  // Reads fd from its position, retrying interrupted reads; fd stays open.
  explicit InputLines(int fd);
  explicit InputLines(Source& source);
  // Opens path for reading (a FIFO waits for its writer, as for any
  // program); the descriptor is closed with the object.
  static Result<InputLines> Open(std::string_view path);

  InputLines(InputLines&& other) noexcept;
  InputLines& operator=(InputLines&& other) = delete;
  InputLines(const InputLines&) = delete;
  InputLines& operator=(const InputLines&) = delete;
  ~InputLines();

  // The next line, without its line end: LF, or CR LF, which is one line
  // end; a last line that the input ends without one counts too. A line
  // longer than limit bytes is read to its end but only its first limit
  // bytes are kept (kTooLong). After kEnd or kFailed, every call answers
  // the same.
  InputLine Next(std::string& line, std::size_t limit);

  // The errno value of the read that failed; 0 while none did.
  int error() const { return error_; }
  // Lines got so far (kLine or kTooLong), the last one included.
  std::uint64_t lines() const { return lines_; }

 private:
  int Fill();

  int fd_ = -1;
  bool owned_ = false;
  Source* source_ = nullptr;
  std::vector<char> block_;
  std::size_t start_ = 0;  // the first byte of block_ not yet taken
  std::size_t end_ = 0;    // past the last byte read into block_
  bool ended_ = false;
  int error_ = 0;
  std::uint64_t lines_ = 0;
};

}  // namespace cardfile
