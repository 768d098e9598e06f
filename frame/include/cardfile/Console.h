// The console: text output, line input, decimal number output, and the
// diagnostic channel. All of it goes through the console sink in place
// (cardfile/ConsoleSink.h), by default descriptors 0, 1 and 2.
//
// Every console character and every diagnostic is one call of the sink, in
// the order written. The standard sink holds console text back until its line
// ends or input is read, and writes what it holds before every diagnostic
// (cardfile/ConsoleSink.h), so lines, echoes and diagnostics keep their order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cardfile/Export.h"

namespace cardfile {

// Writes text up to its first NUL (or all of it when it holds none).
CARDFILE_EXPORT void WriteText(std::string_view text);
// Writes a line end (CR LF).
CARDFILE_EXPORT void EndLine();
CARDFILE_EXPORT void WriteLine(std::string_view text);

// Reads one edited line into buffer, whose size is the capacity. A line
// shorter than the capacity is ended by a NUL; a full buffer gets none.
// Ends the program with kExitInterrupted (cardfile/Frame.h) when input ends
// before a new line.
CARDFILE_EXPORT void ReadLine(std::span<char> buffer);

// Decimal, right-aligned in at least width columns, blank-filled.
CARDFILE_EXPORT void WriteUnsigned(std::uint16_t value, std::uint16_t width);
CARDFILE_EXPORT void WriteSigned(std::int16_t value, std::uint16_t width);

// Writes text up to its first NUL to the diagnostic channel in one write; no
// line end.
CARDFILE_EXPORT void WriteDiagnostic(std::string_view text);
CARDFILE_EXPORT void EndDiagnosticLine();

}  // namespace cardfile
