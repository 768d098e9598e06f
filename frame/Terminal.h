// The terminal under standard input: its settings saved at start-up, the
// program's mode (no line editing and no echo by the terminal, one byte per
// read), the settings put back at the end, and the terminal's own editing
// keys. Without a terminal every operation here does nothing.
#pragma once

#include "frame/LineEditor.h"

namespace cardfile {

// When standard input is a terminal, saves its settings, takes its editing
// keys and puts it into the program's mode.
void EnterProgramMode();
// Puts back the settings that EnterProgramMode saved. Safe inside a signal
// routine.
void RestoreTerminal();
// Whether standard input is a terminal in the program's mode.
bool TerminalInProgramMode();
// The keys that edit a line: the terminal's erase and kill keys when standard
// input is a terminal, else only BS and DEL.
const KeyMap& TerminalKeys();

}  // namespace cardfile
