#include "tests/tool/ToolTestSupport.h"

#include "tests/support/ChildRun.h"

namespace cardfile::testsupport {

ProcessResult RunCardfile(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv{CARDFILE_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildResult run = RunExecutable(CARDFILE_TOOL_PATH, argv, {.dir = cwd});
  return {run.exited ? run.status : -1, run.out, run.err};
}

}  // namespace cardfile::testsupport
