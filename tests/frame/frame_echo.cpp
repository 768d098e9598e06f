// A small program on the frame for the terminal tests: one prompt, one line
// read, the line shown back.
#include <array>
#include <string_view>

#include "cardfile/Console.h"
#include "cardfile/Frame.h"

int main() {
  using namespace cardfile;
  StartFrame();
  std::array<char, 20> line{};
  WriteText("Prompt: ");
  ReadLine(line);
  EndLine();
  WriteText("Got: ");
  WriteLine(std::string_view(line.data(), line.size()));
  ExitProgram(kExitNormal);
}
