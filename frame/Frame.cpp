#include "cardfile/Frame.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "frame/ConsoleSinkInternal.h"
#include "frame/Signals.h"
#include "frame/SystemCalls.h"
#include "frame/Terminal.h"

namespace cardfile {

void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat info {};
    if (Calls().fstat(fd, &info) == 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    const int null = Calls().open("/dev/null", O_RDWR, 0);
    if (null >= 0 && null != fd) Calls().close(null);
  }
}

void StartFrame() {
  OpenMissingStandardDescriptors();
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
