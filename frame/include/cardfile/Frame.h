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
inline constexpr int kExitInputFailed = 8;  // console input could not be read (EIO, ...)

// Gives each of descriptors 0, 1 and 2 that is not open /dev/null, so that
// no file the program opens later gets one of them and with it the
// program's text. The file access layer never hands out one of them for a
// card file either; this keeps other files (and a later open of the
// program's own) off them too. StartFrame does it first.
CARDFILE_EXPORT void OpenMissingStandardDescriptors();

// Opens the missing standard descriptors, installs the fault and signal
// routines and, when standard input is a terminal, puts it into
// non-canonical mode without echo. Call once, first.
CARDFILE_EXPORT void StartFrame();

// Restores the terminal and the signal routines, then ends the process with
// the low 8 bits of status.
[[noreturn]] CARDFILE_EXPORT void ExitProgram(int status);

}  // namespace cardfile
