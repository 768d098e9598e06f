// What a piece of code writes to the console (fd 1) and to the diagnostic
// channel (fd 2), caught by pointing those descriptors at files for a while.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace cardfile::testsupport {

// Points fd at target while the object lives, then back where it pointed.
// Throws std::runtime_error when fd cannot be saved or pointed.
class Redirect final {
 public:
  Redirect(int fd, int target);
  ~Redirect();
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

// An unnamed file that collects output, also a child's, and can be read at
// any time without moving its offset. Throws std::runtime_error when it
// cannot be made.
class OutputFile final {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  // Everything in the file, from its start.
  std::string Contents() const;

 private:
  int fd_;
};

struct Captured {
  std::string out;  // fd 1: the console
  std::string err;  // fd 2: the diagnostics
};

// Runs body with fd 1 and 2 each going to a file of its own. Nothing may be
// asserted inside body: the failure text would vanish into the capture.
Captured CaptureOutput(const std::function<void()>& body);
// The same, and fd 0 reads input from a pipe and then meets the end of input.
Captured CaptureOutput(const std::function<void()>& body, std::string_view input);
// Runs body with fd 1 and 2 both going to one file, so that the order of
// console lines and diagnostics shows.
std::string CaptureMerged(const std::function<void()>& body);

}  // namespace cardfile::testsupport
