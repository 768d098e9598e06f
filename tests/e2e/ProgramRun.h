// Runs the real program as a user would: in a directory of its own, with its
// input on a pipe or on a pseudo-terminal, and its output captured.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "tests/support/ChildRun.h"

namespace cardfile::testsupport {

// Starts the program in dir with input on a pipe that is closed after the
// last byte, and waits for it. A program that outlives the timeout or floods
// its output is killed. Throws std::runtime_error when the build names no
// program.
ChildResult RunProgram(const std::filesystem::path& dir, ChildOptions options);
ChildResult RunProgram(const std::filesystem::path& dir, std::string input);

// The names of the entries of dir, hidden ones included.
std::set<std::string> EntriesOf(const std::filesystem::path& dir);

// For failure messages: control characters as escapes.
std::string Visible(std::string_view bytes);

// The program on a pseudo-terminal of its own, started in dir.
class TerminalSession final {
 public:
  explicit TerminalSession(const std::filesystem::path& dir);

  void Type(std::string_view keys) { terminal_.Type(keys); }
  bool WaitForOutput(std::string_view expected) { return terminal_.WaitForOutput(expected); }
  int WaitForExit() { return terminal_.WaitForExit(); }
  const std::string& output() const { return terminal_.output(); }
  // The terminal's settings before the program started, and now.
  const termios& before() const { return terminal_.before(); }
  termios Current() const { return terminal_.Settings(); }

 private:
  PseudoTerminal terminal_;
};

}  // namespace cardfile::testsupport
