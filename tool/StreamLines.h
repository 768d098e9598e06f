// The input of append and load as lines: standard input itself through the
// library (cardfile/InputLines.h), which sees a read that fails with its
// reason, or a stream of the tests' as it is.
#pragma once

#include <istream>
#include <span>

#include "cardfile/InputLines.h"

namespace cardfile::tool {

// A stream as the bytes of an input.
class StreamSource final : public InputLines::Source {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}
  int Read(std::span<char> buffer, std::size_t& done) override;

 private:
  std::istream& in_;
};

// The lines of in: descriptor 0 when in is std::cin, else stream's (a
// StreamSource of in, which must outlive the lines).
InputLines LinesOf(std::istream& in, StreamSource& stream);

}  // namespace cardfile::tool
