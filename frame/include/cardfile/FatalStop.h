// The fatal failure report and the stop after it: every run-time failure
// that a unit detects ends the program here with kExitFatal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cardfile/Export.h"

namespace cardfile {

// Failure codes of FatalStop.
inline constexpr std::uint8_t kStackOverflow = 0;
inline constexpr std::uint8_t kValueOutOfRange = 1;
inline constexpr std::uint8_t kArithmeticOverflow = 2;
inline constexpr std::uint8_t kFloatingPointError = 3;
inline constexpr std::uint8_t kFellThruEnd = 4;
inline constexpr std::uint8_t kHalted = 5;
inline constexpr std::uint8_t kCaseOutOfRange = 6;

// Writes the fatal report naming module to the diagnostic channel of the
// console sink in one write, and ends the program with kExitFatal. The report
// names the caller's code address.
[[noreturn]] CARDFILE_EXPORT void FatalStop(std::string_view module, std::uint8_t code,
                                            std::uint16_t line);
// The same for a failure detected at a known code address by a fault
// routine: the report goes straight to descriptor 2, which is safe inside a
// signal routine.
[[noreturn]] CARDFILE_EXPORT void FatalStopAt(std::string_view module, std::uint8_t code,
                                              std::uint16_t line, const void* address);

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
