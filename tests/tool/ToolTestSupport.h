// What the tests of the tool share besides the common support: runs of the
// tool itself.
#pragma once

#include <string>
#include <vector>

namespace cardfile::testsupport {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs the tool with args in directory cwd, standard input /dev/null.
ProcessResult RunCardfile(const std::vector<std::string>& args, const std::string& cwd = ".");

}  // namespace cardfile::testsupport
