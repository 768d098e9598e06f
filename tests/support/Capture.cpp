/*
 * Output is caught at two levels: file descriptors, which a child process can inherit, and the
 * console sink of this process. The capture functions install a RecordingSink for an inner scope,
 * run the body there and read the recorded text once that scope has ended.
 */
#include "tests/support/Capture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/Files.h"

namespace cardfile::testsupport {

Redirect::Redirect(int fd, int target) : fd_(fd), saved_(dup(fd)) {
  if (saved_ < 0) throw std::runtime_error("cannot redirect");
  if (dup2(target, fd) < 0) {
    // A constructor that throws gets no destructor call, so the saved copy must be closed here.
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
  // With the name gone the file lives only through open descriptors, so nothing stays behind even
  // if the test dies.
  unlink(pattern.c_str());
}

OutputFile::~OutputFile() {
  close(fd_);
}

std::string OutputFile::Contents() const {
  return ReadAllFrom(fd_);
}

void RecordingSink::WriteConsoleText(std::string_view bytes) {
  out_ += bytes;
  merged_ += bytes;
  out_writes_.emplace_back(bytes);
}

void RecordingSink::WriteDiagnosticText(std::string_view bytes) {
  err_ += bytes;
  merged_ += bytes;
  err_writes_.emplace_back(bytes);
}

bool RecordingSink::ReadConsoleByte(char& byte) {
  // At the end of input, byte keeps its old value.
  if (read_ >= input_.size()) return false;
  byte = input_[read_++];
  return true;
}

Captured CaptureOutput(const std::function<void()>& body) {
  return CaptureOutput(body, {});
}

Captured CaptureOutput(const std::function<void()>& body, std::string_view input) {
  RecordingSink sink(input);
  {
    const ConsoleSinkScope scope(sink);
    body();
  }
  return {sink.out(), sink.err()};
}

std::string CaptureMerged(const std::function<void()>& body) {
  RecordingSink sink;
  {
    const ConsoleSinkScope scope(sink);
    body();
  }
  return sink.merged();
}

}  // namespace cardfile::testsupport
