/*
 * Starts the program under test and turns what it leaves behind into forms a test can compare and
 * print. Both RunProgram overloads and TerminalSession get the executable from ProgramPath, which
 * throws before anything is started if the path is empty.
 */
#include "tests/e2e/ProgramRun.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "tests/support/ScratchDir.h"

namespace cardfile::testsupport {
namespace {

std::filesystem::path ProgramPath() {
  const std::filesystem::path path = TestProgramPath();
  if (path.empty()) throw std::runtime_error("CARDFILE_TEST_PROGRAM names no program");
  return path;
}

}  // namespace

ChildResult RunProgram(const std::filesystem::path& dir, ChildOptions options) {
  options.dir = dir;
  // Without a text or a path to read from, the child gets an empty input, so its first read meets
  // the end.
  if (!options.input && options.input_from.empty()) options.input = "";
  return RunExecutable(ProgramPath(), {"test"}, options);
}

ChildResult RunProgram(const std::filesystem::path& dir, std::string input) {
  ChildOptions options;
  options.input = std::move(input);
  return RunProgram(dir, std::move(options));
}

std::set<std::string> EntriesOf(const std::filesystem::path& dir) {
  const std::vector<std::string> names = EntryNames(dir);
  // A set makes comparisons independent of the order in which the directory is read.
  return {names.begin(), names.end()};
}

std::string Visible(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up are negative; unsigned, 0x80 prints as \x80.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      // A real line break follows the escape, so the shown text keeps its lines.
      shown += "\\n\n";
    } else if (u < 0x20 || u >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

TerminalSession::TerminalSession(const std::filesystem::path& dir) {
  terminal_.Start(ProgramPath(), {"test"}, dir);
}

}  // namespace cardfile::testsupport
