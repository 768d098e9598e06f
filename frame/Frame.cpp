#include "cardfile/Frame.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "frame/ConsoleSinkInternal.h"
#include "frame/Signals.h"
#include "frame/Terminal.h"

namespace cardfile {

void StartFrame() {
  InstallSignalRoutines();
  // For an exit() from anywhere; the frame's own ends restore themselves,
  // as they do not pass through exit().
  std::atexit(RestoreTerminal);
  EnterProgramMode();
}

// Only calls that are safe inside a signal routine: the interrupt routine
// ends the program through here.
void ExitProgram(int status) {
  // No stop or continue may come between the terminal put back and the end.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  FlushHeldConsoleText();
  RemoveSignalRoutines();
  RestoreTerminal();
  _exit(status & 0xFF);
}

}  // namespace cardfile
