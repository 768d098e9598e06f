// The interrupt key, hang-up and terminate end the program with
// kExitInterrupted, but only inside a console operation or a wait under which
// nothing is written: one that arrives while a card is being written is held
// until the next of them, so that a card append is never cut in half. On a
// terminal the interrupt key is echoed as "^C" and a line end.
#pragma once

namespace cardfile {

// The signal routine for the interrupting signals.
void OnInterruptSignal(int signal_number);

// Marks a console operation: a held interrupt takes effect now, and one that
// arrives during it ends the program at once.
class ConsoleScope final {
 public:
  ConsoleScope();
  ~ConsoleScope();
  ConsoleScope(const ConsoleScope&) = delete;
  ConsoleScope& operator=(const ConsoleScope&) = delete;
};

// Marks a wait under which nothing is written (cardfile/InterruptibleWait.h)
// the same way. A flag of its own: the two need not nest.
void BeginInterruptibleWait();
void EndInterruptibleWait();

}  // namespace cardfile
