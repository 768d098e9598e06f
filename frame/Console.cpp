#include "cardfile/Console.h"

#include <system_error>

#include "cardfile/ConsoleSink.h"
#include "cardfile/Frame.h"
#include "frame/ConsoleSinkInternal.h"
#include "frame/Interrupt.h"
#include "frame/KeyDecoder.h"
#include "frame/LineEditor.h"
#include "frame/Terminal.h"

namespace cardfile {
namespace {

constexpr std::string_view kCrLf = "\r\n";

bool g_skip_line_feed = false;  // the previous line ended with CR
// Keys that a terminal sent but no line took yet live on here: the byte that
// showed an ESC to be lone belongs to the next line.
KeyDecoder g_terminal_keys;

// The next key from the terminal, escape sequences of cursor and function
// keys left out. False at the end of input.
bool ReadTerminalKey(ConsoleSink& sink, char& key) {
  for (;;) {
    if (g_terminal_keys.Next(key)) return true;
    if (g_terminal_keys.Waiting() && !TerminalInputWithin(kSequenceGap)) {
      g_terminal_keys.Timeout();
      continue;
    }
    char byte = 0;
    if (!sink.ReadConsoleByte(byte)) {
      if (!g_terminal_keys.Waiting()) return false;
      g_terminal_keys.Timeout();
      continue;
    }
    g_terminal_keys.Feed(byte);
  }
}

void PutChar(char c) {
  char out[4];
  CurrentConsoleSink().WriteConsoleText({out, MapOutput(c, out)});
}

void EchoChar(void*, char c) {
  PutChar(c);
}

std::size_t TextLength(std::string_view text) {
  const auto nul = text.find(kNul);
  return nul == std::string_view::npos ? text.size() : nul;
}

void WriteNumber(bool negative, std::uint32_t magnitude, std::uint16_t width) {
  ConsoleScope scope;
  char digits[8];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (std::size_t shown = n + (negative ? 1 : 0); shown < width; ++shown) PutChar(' ');
  if (negative) PutChar('-');
  while (n > 0) PutChar(digits[--n]);
}

}  // namespace

void WriteText(std::string_view text) {
  ConsoleScope scope;
  for (const char c : text.substr(0, TextLength(text))) PutChar(c);
}

void EndLine() {
  ConsoleScope scope;
  PutChar(kLineEndCode);
}

void WriteLine(std::string_view text) {
  WriteText(text);
  EndLine();
}

void ReadLine(std::span<char> buffer) {
  ConsoleScope scope;
  ConsoleSink& sink = CurrentConsoleSink();
  // Terminal keys only when the bytes come from the terminal itself.
  const bool terminal = &sink == &StandardConsoleSink() && TerminalInProgramMode();
  static constexpr KeyMap kPlainKeys{};
  LineEditor editor(buffer, terminal ? TerminalKeys() : kPlainKeys, EchoChar, nullptr);
  bool any_key = false;
  for (;;) {
    char key = 0;
    if (!(terminal ? ReadTerminalKey(sink, key) : sink.ReadConsoleByte(key))) {
      // A read that failed is no end of input: the program says so and ends
      // with a status of its own, whatever the line held.
      if (const int error = ConsoleInputError(); error != 0) {
        WriteDiagnostic("Console input failed: ");
        WriteDiagnostic(std::generic_category().message(error));
        EndDiagnosticLine();
        ExitProgram(kExitInputFailed);
      }
      if (!any_key) ExitProgram(kExitInterrupted);
      editor.Finish();
      return;
    }
    const bool skip = g_skip_line_feed && key == kLineFeed;
    g_skip_line_feed = false;
    if (skip) continue;  // the LF of a CR LF pair
    any_key = true;
    if (editor.Feed(key)) {
      if (editor.input_ended()) {
        // The end-of-file key: the shell's prompt gets a line of its own.
        WriteToTerminal(kCrLf);
        ExitProgram(kExitInterrupted);
      }
      g_skip_line_feed = key == kCarriageReturn;
      return;
    }
  }
}

void WriteUnsigned(std::uint16_t value, std::uint16_t width) {
  WriteNumber(false, value, width);
}

void WriteSigned(std::int16_t value, std::uint16_t width) {
  const bool negative = value < 0;
  const auto magnitude = static_cast<std::uint32_t>(negative ? -static_cast<std::int32_t>(value)
                                                             : static_cast<std::int32_t>(value));
  WriteNumber(negative, magnitude, width);
}

void WriteDiagnostic(std::string_view text) {
  CurrentConsoleSink().WriteDiagnosticText(text.substr(0, TextLength(text)));
}

void EndDiagnosticLine() {
  CurrentConsoleSink().WriteDiagnosticText(kCrLf);
}

}  // namespace cardfile
