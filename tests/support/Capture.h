// What a piece of code writes to the console and to the diagnostic channel,
// caught by a recording console sink, and the descriptor pieces that a
// child process needs: a descriptor pointed elsewhere for a scope, and an
// unnamed file that collects output.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cardfile/ConsoleSink.h"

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

// A console sink that keeps everything: the console text and the
// diagnostics each as a whole and call by call, both together in the order
// written, and gives input from a text that then meets the end of input.
class RecordingSink final : public ConsoleSink {
 public:
  explicit RecordingSink(std::string_view input = {}) : input_(input) {}

  void WriteConsoleText(std::string_view bytes) override;
  void WriteDiagnosticText(std::string_view bytes) override;
  bool ReadConsoleByte(char& byte) override;

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  const std::string& merged() const { return merged_; }
  const std::vector<std::string>& out_writes() const { return out_writes_; }
  const std::vector<std::string>& err_writes() const { return err_writes_; }
  // The input not read yet.
  std::string_view unread() const { return std::string_view(input_).substr(read_); }

 private:
  std::string input_;
  std::size_t read_ = 0;
  std::string out_;
  std::string err_;
  std::string merged_;
  std::vector<std::string> out_writes_;
  std::vector<std::string> err_writes_;
};

struct Captured {
  std::string out;  // the console
  std::string err;  // the diagnostics
};

// Runs body with a recording sink in place. Console input meets the end of
// input at once. Assertions inside body report as usual.
Captured CaptureOutput(const std::function<void()>& body);
// The same, and console input gives input and then meets the end of input.
Captured CaptureOutput(const std::function<void()>& body, std::string_view input);
// The console text and the diagnostics together, so that their order shows.
std::string CaptureMerged(const std::function<void()>& body);

}  // namespace cardfile::testsupport
