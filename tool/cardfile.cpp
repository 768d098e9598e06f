// cardfile: shows, checks and repairs card files; see `cardfile --help`.
#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "tool/CommandLine.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  cardfile::tool::ProgressOptions progress;
  progress.shown = isatty(STDERR_FILENO) != 0;
  progress.output_on_terminal = isatty(STDOUT_FILENO) != 0;
  return cardfile::tool::RunTool(args, std::cout, std::cerr, progress);
}
