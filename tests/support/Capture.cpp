#include "tests/support/Capture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "tests/support/Files.h"

namespace cardfile::testsupport {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

// A pipe already holding input, its writing end closed, so that reading it
// meets the end of input behind the text.
class InputPipe final {
 public:
  explicit InputPipe(std::string_view input) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("cannot make a pipe");
    read_end_ = ends[0];
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(ends[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(ends[1]);
  }
  ~InputPipe() { close(read_end_); }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;

  int fd() const { return read_end_; }

 private:
  int read_end_ = -1;
};

}  // namespace

Redirect::Redirect(int fd, int target) : fd_(fd), saved_(dup(fd)) {
  if (saved_ < 0) throw std::runtime_error("cannot redirect");
  if (dup2(target, fd) < 0) {
    close(saved_);
    throw std::runtime_error("cannot redirect");
  }
}

Redirect::~Redirect() {
  dup2(saved_, fd_);
  close(saved_);
}

OutputFile::OutputFile() : fd_(-1) {
  std::string pattern = (std::filesystem::temp_directory_path() / "cardfile-out-XXXXXX").string();
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) throw std::runtime_error("cannot make an output file");
  unlink(pattern.c_str());
}

OutputFile::~OutputFile() {
  close(fd_);
}

std::string OutputFile::Contents() const {
  return ReadAllFrom(fd_);
}

Captured CaptureOutput(const std::function<void()>& body) {
  // What the test itself left in stdio buffers belongs to the test's output.
  std::fflush(nullptr);
  OutputFile out;
  OutputFile err;
  {
    Redirect out_scope(kStdout, out.fd());
    Redirect err_scope(kStderr, err.fd());
    body();
  }
  return {out.Contents(), err.Contents()};
}

Captured CaptureOutput(const std::function<void()>& body, std::string_view input) {
  std::fflush(nullptr);
  OutputFile out;
  OutputFile err;
  {
    InputPipe pipe_in(input);
    Redirect in_scope(kStdin, pipe_in.fd());
    Redirect out_scope(kStdout, out.fd());
    Redirect err_scope(kStderr, err.fd());
    body();
  }
  return {out.Contents(), err.Contents()};
}

std::string CaptureMerged(const std::function<void()>& body) {
  std::fflush(nullptr);
  OutputFile both;
  {
    Redirect out_scope(kStdout, both.fd());
    Redirect err_scope(kStderr, both.fd());
    body();
  }
  return both.Contents();
}

}  // namespace cardfile::testsupport
