// What the tests of the tool share besides the common support: runs of the
// tool itself.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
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

// The tool running by itself, for commands that run until stopped: its
// standard output on a pipe that the test reads as it comes (or on out_fd
// when one is given), its standard error kept, standard input /dev/null.
// Killed at the end of the scope if it still runs.
class RunningCardfile {
 public:
  explicit RunningCardfile(const std::vector<std::string>& args, const std::string& cwd = ".",
                           int out_fd = -1);
  ~RunningCardfile();
  RunningCardfile(const RunningCardfile&) = delete;
  RunningCardfile& operator=(const RunningCardfile&) = delete;

  pid_t pid() const { return pid_; }
  // Reads what comes until the output holds count line ends; false at the
  // timeout or at the end of the output first.
  bool WaitForLines(std::size_t count, std::chrono::milliseconds timeout);
  // What came so far.
  const std::string& out() const { return out_text_; }
  void Signal(int signal_number) const;
  // The reader of standard output goes away.
  void CloseOutput();
  // Reads the rest of the output, then waits for the end: the exit status,
  // minus the signal that ended it, or -1000 when it had to be killed.
  int Wait(std::chrono::milliseconds timeout);
  std::string err() const;

 private:
  // Reads what is there, waiting at most timeout for it; false at the end.
  bool ReadSome(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;  // the read end
  int err_fd_ = -1;  // a file without a name
  bool reaped_ = false;
  std::string out_text_;
};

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
