#include "frame/Interrupt.h"

#include <signal.h>

#include "cardfile/Frame.h"
#include "frame/Terminal.h"

namespace cardfile {
namespace {

volatile sig_atomic_t g_in_console = 0;
volatile sig_atomic_t g_in_wait = 0;
volatile sig_atomic_t g_pending_signal = 0;  // 0: none held

// On a terminal the interrupt key shows as the terminal would echo it, and
// the shell's prompt that follows gets a line of its own, after SIGTERM and
// SIGHUP as well.
[[noreturn]] void EndInterrupted(int signal_number) {
  WriteToTerminal(signal_number == SIGINT ? "^C\r\n" : "\r\n");
  ExitProgram(kExitInterrupted);
}

}  // namespace

void OnInterruptSignal(int signal_number) {
  if (g_in_console != 0 || g_in_wait != 0) EndInterrupted(signal_number);
  if (g_pending_signal == 0) g_pending_signal = signal_number;
}

ConsoleScope::ConsoleScope() {
  g_in_console = 1;
  if (g_pending_signal != 0) EndInterrupted(g_pending_signal);
}

ConsoleScope::~ConsoleScope() {
  g_in_console = 0;
}

void BeginInterruptibleWait() {
  g_in_wait = 1;
  if (g_pending_signal != 0) EndInterrupted(g_pending_signal);
}

void EndInterruptibleWait() {
  g_in_wait = 0;
}

}  // namespace cardfile
