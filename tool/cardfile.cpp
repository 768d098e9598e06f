// cardfile: shows, checks and repairs card files; see `cardfile --help`.
#include <unistd.h>

#include <iostream>
#include <new>
#include <string_view>
#include <vector>

#include "cardfile/Frame.h"
#include "tool/CommandLine.h"

int main(int argc, char** argv) {
  // Started with 1 or 2 closed, the tool would otherwise write its report
  // into whatever file took the descriptor next.
  cardfile::OpenMissingStandardDescriptors();
  std::ios::sync_with_stdio(false);
  try {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    cardfile::tool::ProgressOptions progress;
    progress.shown = isatty(STDERR_FILENO) != 0;
    progress.output_on_terminal = isatty(STDOUT_FILENO) != 0;
    return cardfile::tool::RunTool(args, std::cout, std::cerr, progress);
  } catch (const std::bad_alloc&) {
    // Whatever was under way is abandoned. Only a repair writes, and one cut
    // short is taken up by the next run, as one that was killed is.
    std::cout.flush();
    std::cerr << "cardfile: out of memory\n";
    return cardfile::tool::kExitTrouble;
  }
}
