// The frame's life: start-up puts the program's signal and fault routines in
// place and the terminal into the program's mode; the end of the program puts
// both back and ends the process with an exit status.
#pragma once

#include "cardfile/Export.h"

namespace cardfile {

// Exit statuses of the program.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitInterrupted = 6;  // interrupt key, hang-up or end of input
inline constexpr int kExitFatal = 7;        // FatalStop

// Installs the fault and signal routines and, when standard input is a
// terminal, puts it into non-canonical mode without echo. Call once, first.
CARDFILE_EXPORT void StartFrame();

// Restores the terminal and the signal routines, then ends the process with
// the low 8 bits of status.
[[noreturn]] CARDFILE_EXPORT void ExitProgram(int status);

}  // namespace cardfile
