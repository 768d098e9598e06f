/*
 * Feeds the line reader from descriptor 0 or straight from a stream's buffer, leaving the stream's
 * state flags alone.
 */
#include "tool/StreamLines.h"

#include <iostream>

namespace cardfile::tool {

int StreamSource::Read(std::span<char> buffer, std::size_t& done) {
  std::streambuf* bytes = in_.rdbuf();
  // A stream without a buffer reads as empty input.
  done = bytes == nullptr ? 0
                          : static_cast<std::size_t>(bytes->sgetn(
                                buffer.data(), static_cast<std::streamsize>(buffer.size())));
  return 0;
}

InputLines LinesOf(std::istream& in, StreamSource& stream) {
  if (&in == &std::cin) return InputLines(0);
  return InputLines(stream);
}

}  // namespace cardfile::tool
