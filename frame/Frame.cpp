#include "cardfile/Frame.h"

#include <unistd.h>

#include "frame/Signals.h"
#include "frame/Terminal.h"

namespace cardfile {

void StartFrame() {
  InstallSignalRoutines();
  EnterProgramMode();
}

// Only calls that are safe inside a signal routine: the interrupt routine
// ends the program through here.
void ExitProgram(int status) {
  RemoveSignalRoutines();
  RestoreTerminal();
  _exit(status & 0xFF);
}

}  // namespace cardfile
