// The frame every unit runs in: console text output, line input, number
// output, the diagnostic channel, the fatal report and the end of the program.
//
// Nothing is buffered: every console character and every diagnostic is one
// write, so console lines, echoes and diagnostics stay in the order written.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cardfile/Export.h"

namespace cardfile {

// Exit statuses of the program.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitInterrupted = 6;  // interrupt key, hang-up or end of input
inline constexpr int kExitFatal = 7;        // FatalStop

// Failure codes of FatalStop.
inline constexpr std::uint8_t kStackOverflow = 0;
inline constexpr std::uint8_t kValueOutOfRange = 1;
inline constexpr std::uint8_t kArithmeticOverflow = 2;
inline constexpr std::uint8_t kFloatingPointError = 3;
inline constexpr std::uint8_t kFellThruEnd = 4;
inline constexpr std::uint8_t kHalted = 5;
inline constexpr std::uint8_t kCaseOutOfRange = 6;

// Installs the fault and signal routines and, when standard input is a
// terminal, puts it into non-canonical mode without echo. Call once, first.
CARDFILE_EXPORT void StartFrame();

// Writes text up to its first NUL (or all of it when it holds none).
CARDFILE_EXPORT void WriteText(std::string_view text);
// Writes a line end (CR LF).
CARDFILE_EXPORT void EndLine();
CARDFILE_EXPORT void WriteLine(std::string_view text);

// Reads one edited line into buffer, whose size is the capacity. A line
// shorter than the capacity is ended by a NUL; a full buffer gets none.
// Ends the program with kExitInterrupted when input ends before a new line.
CARDFILE_EXPORT void ReadLine(std::span<char> buffer);

// Decimal, right-aligned in at least width columns, blank-filled.
CARDFILE_EXPORT void WriteUnsigned(std::uint16_t value, std::uint16_t width);
CARDFILE_EXPORT void WriteSigned(std::int16_t value, std::uint16_t width);

// Writes text up to its first NUL to standard error in one write; no line end.
CARDFILE_EXPORT void WriteDiagnostic(std::string_view text);
CARDFILE_EXPORT void EndDiagnosticLine();

// Writes the fatal report naming module, and ends the program with kExitFatal.
[[noreturn]] CARDFILE_EXPORT void FatalStop(std::string_view module, std::uint8_t code,
                                            std::uint16_t line);
// The same, for a failure detected at a known code address (a fault).
[[noreturn]] CARDFILE_EXPORT void FatalStopAt(std::string_view module, std::uint8_t code,
                                              std::uint16_t line, const void* address);

// Marks a wait for another process (for a lock) under which nothing is being
// written. An interrupt that is held, or that arrives during the wait, ends
// the program with kExitInterrupted at once, as in a console operation.
class CARDFILE_EXPORT InterruptibleWait final {
 public:
  InterruptibleWait();
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;
};

// Restores the terminal and the signal routines, then ends the process with
// the low 8 bits of status.
[[noreturn]] CARDFILE_EXPORT void ExitProgram(int status);

// The report text for a fatal stop, as FatalStop writes it; for tests and for
// callers that need the text without stopping. address is an offset into the
// executable image.
struct CARDFILE_EXPORT FatalReport {
  char text[160];
  std::size_t size;
};
CARDFILE_EXPORT FatalReport FormatFatalReport(std::string_view module, std::uint8_t code,
                                              std::uint16_t line, std::uintptr_t image_offset);

}  // namespace cardfile
