#include "frame/Interrupt.h"

#include <signal.h>

#include "cardfile/Frame.h"

namespace cardfile {
namespace {

volatile sig_atomic_t g_in_console = 0;
volatile sig_atomic_t g_interrupt_pending = 0;

}  // namespace

void OnInterruptSignal(int) {
  if (g_in_console != 0) ExitProgram(kExitInterrupted);
  g_interrupt_pending = 1;
}

ConsoleScope::ConsoleScope() {
  g_in_console = 1;
  if (g_interrupt_pending != 0) ExitProgram(kExitInterrupted);
}

ConsoleScope::~ConsoleScope() {
  g_in_console = 0;
}

}  // namespace cardfile
