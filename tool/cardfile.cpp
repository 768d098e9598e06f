// cardfile: shows, checks and repairs card files; see `cardfile --help`.
#include <iostream>
#include <string_view>
#include <vector>

#include "frame/Terminal.h"
#include "tool/CommandLine.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  cardfile::tool::ProgressOptions progress;
  progress.shown = cardfile::IsTerminal(2);
  progress.output_on_terminal = cardfile::IsTerminal(1);
  return cardfile::tool::RunTool(args, std::cout, std::cerr, progress);
}
