// A small program on the frame for the terminal tests: one prompt, one line
// read, the line shown back. Its one argument picks another way to go on:
//   two    the same for a second line
//   exit   ends with exit(3) instead of the frame's own end
//   abort  calls abort() once the line is read
#include <array>
#include <cstdlib>
#include <string_view>

#include "cardfile/Console.h"
#include "cardfile/Frame.h"

int main(int argc, char** argv) {
  using namespace cardfile;
  StartFrame();
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const int lines = mode == "two" ? 2 : 1;
  for (int i = 0; i < lines; ++i) {
    std::array<char, 20> line{};
    WriteText("Prompt: ");
    ReadLine(line);
    EndLine();
    if (mode == "abort") std::abort();
    WriteText("Got: ");
    WriteLine(std::string_view(line.data(), line.size()));
  }
  if (mode == "exit") std::exit(3);
  ExitProgram(kExitNormal);
}
