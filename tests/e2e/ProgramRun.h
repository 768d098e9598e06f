// Runs the real program as a user would: in a directory of its own, with its
// input on a pipe or on a pseudo-terminal, and its output captured.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tests/support/ScratchDir.h"

namespace cardfile::e2e {

using std::chrono::milliseconds;

// Generous: a run takes milliseconds, but a loaded CI machine under the
// sanitizers can be slow. Only a hang comes near it.
inline constexpr milliseconds kRunTimeout{20000};

// The program under test, as the build names it to the tests.
std::filesystem::path ProgramPath();

using testsupport::TempDir;

// The names of the entries of dir, hidden ones included.
std::set<std::string> EntriesOf(const std::filesystem::path& dir);

struct RunOptions {
  std::string input;
  milliseconds timeout = kRunTimeout;
  // Standard error into the same pipe as standard output, to see how the two
  // interleave.
  bool merge_stderr = false;
  // RLIMIT_FSIZE for the program: makes a full disk without filling one.
  std::optional<unsigned long> file_size_limit;
};

struct RunResult {
  std::string out;
  std::string err;
  bool exited = false;  // ended by _exit/exit rather than by a signal
  int status = -1;      // the exit status when exited
  int signal = 0;       // the signal that ended it otherwise
  bool timed_out = false;
  bool flooded = false;  // killed for writing far more than any run can
};

// Starts the program in dir with input on a pipe that is closed after the
// last byte, and waits for it. A program that outlives the timeout or floods
// its output is killed.
RunResult RunProgram(const std::filesystem::path& dir, const RunOptions& options);
RunResult RunProgram(const std::filesystem::path& dir, std::string input);

// For failure messages: control characters as escapes.
std::string Visible(std::string_view bytes);

// The program on a pseudo-terminal of its own, as its controlling terminal.
// Output post-processing (OPOST) is off, so the bytes read are the bytes the
// program wrote; everything else is a new terminal's default.
class TerminalSession final {
 public:
  explicit TerminalSession(const std::filesystem::path& dir);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Sends keys as if typed.
  void Type(std::string_view keys);
  // Reads until all the program wrote is expected. False at the timeout, or
  // at once when the output departs from expected: no use waiting then.
  bool WaitForOutput(std::string_view expected, milliseconds timeout = kRunTimeout);
  // Waits for the program to end and reads what it wrote; the exit status,
  // or nothing when it was killed by a signal or at the timeout.
  std::optional<int> WaitForExit(milliseconds timeout = kRunTimeout);

  const std::string& output() const { return output_; }
  // The terminal's settings before the program started, and now.
  const termios& before() const { return before_; }
  termios Current() const;

 private:
  // Reads what is there, waiting at most timeout for the first byte.
  void ReadSome(milliseconds timeout);

  int master_ = -1;
  int slave_ = -1;  // kept open so the settings can be read after the program ends
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios before_{};
  std::string output_;
};

// Equal in every field that tcsetattr sets.
bool SameSettings(const termios& a, const termios& b);

}  // namespace cardfile::e2e
