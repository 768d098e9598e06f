#include "cardfile/InputLines.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/descriptors/DescriptorIo.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

// Large enough that a pipe's burst comes in one read, small enough to stay
// what load and append hold whatever the input.
constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

InputLines::InputLines(int fd) : fd_(fd), block_(kBlockSize) {}

InputLines::InputLines(Source& source) : source_(&source), block_(kBlockSize) {}

Result<InputLines> InputLines::Open(std::string_view path) {
  const std::string name(path);
  int fd = -1;
  if (const int error = OpenForReading(name.c_str(), true, fd)) {
    return MakeError(ErrorCode::kCannotOpen, name, error, "open");
  }
  InputLines lines(fd);
  lines.owned_ = true;
  return lines;
}

InputLines::InputLines(InputLines&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      source_(other.source_),
      block_(std::move(other.block_)),
      start_(other.start_),
      end_(other.end_),
      ended_(other.ended_),
      error_(other.error_),
      lines_(other.lines_) {}

InputLines::~InputLines() {
  if (owned_ && fd_ >= 0) CloseDescriptor(fd_);
}

// Reads what comes next behind the bytes not yet taken; end_ stays where it
// was at the end of the input.
int InputLines::Fill() {
  start_ = 0;
  end_ = 0;
  const std::span<char> room(block_);
  std::size_t done = 0;
  if (source_ != nullptr) {
    if (const int error = source_->Read(room, done)) return error;
  } else {
    for (;;) {
      const long n = Calls().read(fd_, room.data(), room.size());
      if (n >= 0) {
        done = static_cast<std::size_t>(n);
        break;
      }
      if (errno != EINTR) return errno;
    }
  }
  end_ = std::min(done, room.size());
  return 0;
}

InputLine InputLines::Next(std::string& line, std::size_t limit) {
  line.clear();
  if (error_ != 0) return InputLine::kFailed;
  if (ended_) return InputLine::kEnd;
  // The line's bytes so far, of which at most limit + 1 are kept: one more
  // than the limit, for the CR of a CR LF.
  std::size_t length = 0;
  char last = '\0';
  bool line_end = false;
  for (;;) {
    if (start_ == end_) {
      if (const int error = Fill()) {
        error_ = error;  // a line cut off by the failure is no line
        line.clear();
        return InputLine::kFailed;
      }
      if (start_ == end_) {
        ended_ = true;
        if (length == 0) return InputLine::kEnd;
        break;
      }
    }
    const char* from = block_.data() + start_;
    // memchr: a search a byte at a time would cost a load as much as its
    // parsing.
    const auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
    const std::size_t taken =
        newline != nullptr ? static_cast<std::size_t>(newline - from) : end_ - start_;
    if (taken > 0) {
      const std::size_t kept = std::min(taken, limit + 1 - std::min(limit + 1, line.size()));
      line.append(from, kept);
      last = from[taken - 1];
      length += taken;
    }
    start_ += taken;
    if (newline != nullptr) {
      ++start_;
      line_end = true;
      break;
    }
  }
  if (line_end && length > 0 && last == '\r') {
    --length;
    if (line.size() > length) line.resize(length);
  }
  ++lines_;
  if (length > limit) {
    line.resize(limit);
    return InputLine::kTooLong;
  }
  return InputLine::kLine;
}

}  // namespace cardfile
