// Child processes for the tests: a function or a program run with its own
// standard input, output and error, on pipes or on a pseudo-terminal, killed
// when it outlives its time or floods its output; children started together
// for races; and whether a process, a child's child too, is stopped.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardfile::testsupport {

using std::chrono::milliseconds;

// Far above what any run takes, even under the sanitizers on a loaded
// machine; only a hang reaches it.
inline constexpr milliseconds kChildTimeout{30000};
// Far beyond the longest transcript; only a walk that never ends gets there.
inline constexpr std::size_t kChildOutputLimit = 1 << 20;
// The exit code of a child that had to be killed at its deadline or for its
// output.
inline constexpr int kChildHung = -1000;

// The program under test, as the build names it to the tests; empty when it
// names none.
std::filesystem::path TestProgramPath();

struct ChildOptions {
  // Standard input: these bytes on a pipe, then the end of input; without
  // them, /dev/null, or input_from, opened for reading, when it is given.
  std::optional<std::string> input{};
  std::filesystem::path input_from{};
  // The child's working directory; empty: the test's.
  std::filesystem::path dir{};
  // Standard error into the same channel as standard output, to see how the
  // two interleave.
  bool merge_stderr = false;
  // Each write(2) to standard output and error kept as one record, to see
  // whether output was buffered.
  bool record_writes = false;
  milliseconds timeout = kChildTimeout;
  // Bytes on either channel beyond which the child is killed.
  std::size_t output_limit = kChildOutputLimit;
  // RLIMIT_FSIZE for the child: makes a full disk without filling one.
  std::optional<unsigned long> file_size_limit{};
  // Standard descriptors (bit n: descriptor n) that the child starts with
  // closed, as a daemon or a job of cron may.
  unsigned closed_standard = 0;
};

struct ChildResult {
  std::string out;
  std::string err;
  // With record_writes: every write, in order.
  std::vector<std::string> out_writes;
  std::vector<std::string> err_writes;
  bool exited = false;  // ended by _exit/exit rather than by a signal
  int status = -1;      // the exit status when exited
  int signal = 0;       // the signal that ended it otherwise
  bool timed_out = false;
  bool flooded = false;  // killed for writing more than output_limit

  // The exit status, minus the signal that ended the child, or kChildHung
  // when it had to be killed.
  int ExitCode() const;
  // Exited by itself with status 0, within its time and output.
  bool EndedCleanly() const { return exited && status == 0 && !timed_out && !flooded; }
};

// Runs body in a forked child, which ends with status 0 when body returns.
// Descriptors the test holds stay open in the child.
ChildResult RunChild(const std::function<void()>& body, const ChildOptions& options = {});
// Runs program with argv (argv[0] included) and no descriptor beyond the
// standard three.
ChildResult RunExecutable(const std::filesystem::path& program,
                          const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts body in a forked child with the given descriptors as its standard
// input, output and error (-1 keeps the test's; output goes to /dev/null when
// -1 is given for it) and returns at once; the child ends with body's result
// and never returns into the test.
pid_t SpawnChild(const std::function<int()>& body, int in_fd, int out_fd, int err_fd);
// The child's exit status, minus the signal that ended it, or kChildHung
// after it had to be killed at the deadline.
int WaitForChild(pid_t pid, milliseconds timeout = kChildTimeout);

// Holds children back until Open, so that they all start at the same moment.
class StartGate final {
 public:
  StartGate();
  ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // In a child: waits until the parent opens the gate.
  void Wait();
  // In the parent: lets every waiting child go.
  void Open();

 private:
  int read_end_;
  int write_end_;
};

// The state letter that /proc gives for process pid, which need not be a
// child of the test: 'T' while it is stopped. Empty when there is no such
// process, or no /proc to ask.
std::optional<char> ProcessState(pid_t pid);
// Whether ProcessState can see anything at all.
bool CanSeeProcessStates();
// Asks done again and again until it holds; false at the timeout.
bool WaitUntil(const std::function<bool()>& done, milliseconds timeout = kChildTimeout);

// A pseudo-terminal that a program runs on as its controlling terminal.
// Output post-processing (OPOST) is off, so the bytes read are the bytes the
// program wrote; everything else is a new terminal's default until Configure.
// The program leaves no core file when the quit key or abort() ends it.
// Throws std::system_error when it cannot be made.
class PseudoTerminal final {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  // The terminal's settings now: readable before, during and after the run.
  termios Settings() const;
  void Configure(const std::function<void(termios&)>& change);
  // The settings when Start was called.
  const termios& before() const { return before_; }

  // Starts program with argv (argv[0] included) in dir (empty: the test's),
  // the terminal as its standard input, output and error.
  void Start(const std::filesystem::path& program, const std::vector<std::string>& argv,
             const std::filesystem::path& dir = {});
  pid_t pid() const { return pid_; }

  // Sends keys as if typed.
  void Type(std::string_view keys);
  // Reads until all the program wrote is expected. False at the timeout, or
  // at once when the output departs from expected: no use waiting then.
  bool WaitForOutput(std::string_view expected, milliseconds timeout = kChildTimeout);
  // Reads until the output ends with text; false at the timeout.
  bool WaitForOutputEnding(std::string_view text, milliseconds timeout = kChildTimeout);
  // Waits for the program to end, reading what it writes meanwhile; its exit
  // status, minus the signal that ended it, or kChildHung at the timeout.
  int WaitForExit(milliseconds timeout = kChildTimeout);

  const std::string& output() const { return output_; }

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

}  // namespace cardfile::testsupport
