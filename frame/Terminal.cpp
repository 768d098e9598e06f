#include "frame/Terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "frame/ConsoleSinkInternal.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

constexpr int kTerminal = 0;  // standard input

termios g_saved{};
termios g_program{};
volatile sig_atomic_t g_saved_valid = 0;
KeyMap g_keys{};

char KeyOf(const termios& t, int index) {
  return static_cast<char>(t.c_cc[index]);
}

bool Enabled(const termios& t, int index) {
  return t.c_cc[index] != _POSIX_VDISABLE;
}

}  // namespace

void EnterProgramMode() {
  if (isatty(kTerminal) == 0) return;
  termios terminal{};
  if (tcgetattr(kTerminal, &terminal) != 0) return;
  g_saved = terminal;
  g_keys.terminal = true;
  g_keys.erase = KeyOf(terminal, VERASE);
  g_keys.kill = KeyOf(terminal, VKILL);
  g_keys.eof = KeyOf(terminal, VEOF);
  g_keys.has_erase = Enabled(terminal, VERASE);
  g_keys.has_kill = Enabled(terminal, VKILL);
  g_keys.has_eof = Enabled(terminal, VEOF);
  terminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  terminal.c_cc[VMIN] = 1;
  terminal.c_cc[VTIME] = 0;
  g_program = terminal;
  // Valid before the change, so that a signal in between still restores.
  g_saved_valid = 1;
  tcsetattr(kTerminal, TCSANOW, &g_program);
}

void RestoreTerminal() {
  if (g_saved_valid != 0) tcsetattr(kTerminal, TCSANOW, &g_saved);
}

bool ResumeProgramMode() {
  if (g_saved_valid == 0 || tcgetpgrp(kTerminal) != getpgrp()) return false;
  tcsetattr(kTerminal, TCSANOW, &g_program);
  return true;
}

void WriteToTerminal(std::string_view bytes) {
  if (g_saved_valid == 0) return;
  FlushHeldConsoleText();  // the console's text comes first on the screen
  WriteAllOrGiveUp(kTerminal, bytes);
}

bool TerminalInProgramMode() {
  return g_saved_valid != 0;
}

bool IsTerminal(int fd) {
  return isatty(fd) != 0;
}

const KeyMap& TerminalKeys() {
  return g_keys;
}

bool TerminalInputWithin(std::chrono::milliseconds wait) {
  FlushHeldConsoleText();  // an echo shows before any wait for a key
  pollfd fd{kTerminal, POLLIN, 0};
  for (;;) {
    const int ready = poll(&fd, 1, static_cast<int>(wait.count()));
    if (ready >= 0) return ready > 0;
    // A stop and continue in between starts the wait again: the gap is
    // about the bytes of one key, which arrive together.
    if (errno != EINTR) return true;  // the read that follows will tell
  }
}

}  // namespace cardfile
