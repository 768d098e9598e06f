// The terminal under standard input: its settings saved at start-up, the
// program's mode (no line editing and no echo by the terminal, one byte per
// read), the settings put back at the end and around a stop, and the
// terminal's own editing keys. Without a terminal every operation here does
// nothing.
#pragma once

#include <chrono>
#include <string_view>

#include "frame/LineEditor.h"

namespace cardfile {

// When standard input is a terminal, saves its settings, takes its editing
// keys and puts it into the program's mode.
void EnterProgramMode();
// Puts back the settings that EnterProgramMode saved. Safe inside a signal
// routine, as are the two below.
void RestoreTerminal();
// Puts the terminal back into the program's mode after a stop, unless the
// program now runs in the background: it would be stopped again at once, and
// its next read from the terminal brings it back to the foreground first.
// Answers whether it did.
bool ResumeProgramMode();
// Writes bytes to the terminal itself, as the terminal echoes its keys; also
// when standard output goes elsewhere.
void WriteToTerminal(std::string_view bytes);

// Whether standard input is a terminal in the program's mode.
bool TerminalInProgramMode();
// Whether descriptor fd is a terminal, whatever its mode.
bool IsTerminal(int fd);
// The keys that edit a line: the terminal's erase, kill and end-of-file keys
// when standard input is a terminal, else only BS and DEL.
const KeyMap& TerminalKeys();
// Whether a byte can be read from the terminal within wait.
bool TerminalInputWithin(std::chrono::milliseconds wait);

}  // namespace cardfile
