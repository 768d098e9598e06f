// What the tests of the tool share besides the common support: runs of the
// tool itself.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cardfile::testsupport {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

// The tool's executable.
std::string CardfilePath();

// Runs the tool with args in directory cwd, standard input /dev/null.
ProcessResult RunCardfile(const std::vector<std::string>& args, const std::string& cwd = ".");

// What the tool's standard input is: a pipe or a regular file that holds the
// bytes.
enum class InputKind { kPipe, kRegularFile };
ProcessResult RunCardfileWithInput(const std::vector<std::string>& args, std::string_view input,
                                   InputKind kind, const std::string& cwd = ".");

// Writes bytes into the FIFO at path, once a reader has opened it, from a
// thread of its own; at the end of the scope it lets go of a FIFO that no
// reader opened.
class FifoFeeder {
 public:
  FifoFeeder(std::string path, std::string bytes);
  ~FifoFeeder();
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

 private:
  std::string path_;
  std::thread writer_;
  std::atomic<bool> opened_{false};
};

}  // namespace cardfile::testsupport
