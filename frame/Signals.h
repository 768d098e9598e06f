// The frame's signal and fault routines: the interrupting signals, the
// divide fault, the stack guard, and the signals that must not end the
// program.
#pragma once

namespace cardfile {

void InstallSignalRoutines();
// Puts back the default routines of the signals that InstallSignalRoutines
// caught. Safe inside a signal routine.
void RemoveSignalRoutines();

}  // namespace cardfile
