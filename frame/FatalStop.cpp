/*
 * Ends the program with a fatal report on standard error. One formatter turns a stop code, module,
 * line and image offset into text in a fixed buffer inside the returned report, and both ways to
 * stop share it. One is given the code address and writes straight to the descriptor after the
 * held console text; the other takes its own return address and goes through the current console
 * sink. Both leave through ExitProgram with the fatal status.
 */
#include "cardfile/FatalStop.h"

#include <cstring>

#include "cardfile/ConsoleSink.h"
#include "cardfile/Frame.h"
#include "frame/ConsoleSinkInternal.h"
#include "frame/ExecutableImage.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

constexpr int kStderr = 2;
constexpr std::string_view kCrLf = "\r\n";

std::uintptr_t ImageOffset(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) - ExecutableStart();
}

// The caller must have room left in the buffer, as nothing here checks it. No NUL is added; the
// returned end is where the next piece goes.
char* AppendText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* AppendHex4(char* out, std::uint32_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // From the highest digit down: 0x1A2F gives "1A2F", and 7 gives "0007".
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = kHex[(value >> shift) & 0xF];
  return out;
}

// Fills the field from its right end, so short values get leading zeros (42 in 4 digits is "0042")
// and digits beyond the width are dropped.
char* AppendFixedDecimal(char* out, std::uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

// Straight to the descriptor, with no sink in between: a fault routine may
// call nothing that is not safe in a signal routine.
void WriteToStandardError(std::string_view bytes) {
  WriteAllOrGiveUp(kStderr, bytes);
}

}  // namespace

FatalReport FormatFatalReport(std::string_view module, std::uint8_t code, std::uint16_t line,
                              std::uintptr_t image_offset) {
  // Indexed by the stop code, so the order is fixed by the codes. From 7 on the number is shown
  // instead: 12 gives "--- runtime error # 00012".
  static constexpr std::string_view kMessages[] = {
      "--- stack overflow",
      "--- value out of range",
      "--- arithmetic overflow",
      "--- floating point error",
      "--- function fell thru the end",
      "--- HALTED",
      "--- CASE selector out of range",
  };
  constexpr std::size_t kModuleMax = 32;
  FatalReport report{};
  char* out = report.text;
  out = AppendText(out, kCrLf);
  if (code < std::size(kMessages)) {
    out = AppendText(out, kMessages[code]);
  } else {
    out = AppendText(out, "--- runtime error # ");
    out = AppendFixedDecimal(out, code, 5);
  }
  out = AppendText(out, kCrLf);
  out = AppendText(out, "Module ");
  // The cut at 32 characters bounds the length of the whole report, which has to fit the fixed
  // buffer.
  out = AppendText(out, module.substr(0, kModuleMax));
  if (line != 0) {
    out = AppendText(out, ", Line ");
    out = AppendFixedDecimal(out, line % 10000, 4);
  }
  out = AppendText(out, kCrLf);
  out = AppendText(out, "PC Adrs = ");
  // Two halves of a 32-bit offset: 0x12A4F is shown as "0001:2A4F".
  const auto offset = static_cast<std::uint32_t>(image_offset);
  out = AppendHex4(out, offset >> 16);
  *out++ = ':';
  out = AppendHex4(out, offset & 0xFFFF);
  out = AppendText(out, kCrLf);
  report.size = static_cast<std::size_t>(out - report.text);
  return report;
}

void FatalStopAt(std::string_view module, std::uint8_t code, std::uint16_t line,
                 const void* address) {
  const FatalReport report = FormatFatalReport(module, code, line, ImageOffset(address));
  FlushHeldConsoleText();  // the console's text comes first, as it was written first
  WriteToStandardError({report.text, report.size});
  ExitProgram(kExitFatal);
}

// Must stay out of line: inlined, the return address would be that of the caller's caller, and the
// report would name the wrong place.
[[gnu::noinline]] void FatalStop(std::string_view module, std::uint8_t code, std::uint16_t line) {
  const FatalReport report =
      FormatFatalReport(module, code, line, ImageOffset(__builtin_return_address(0)));
  CurrentConsoleSink().WriteDiagnosticText({report.text, report.size});
  ExitProgram(kExitFatal);
}

}  // namespace cardfile
