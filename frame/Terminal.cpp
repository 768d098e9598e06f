#include "frame/Terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace cardfile {
namespace {

constexpr int kStdin = 0;

termios g_saved{};
volatile sig_atomic_t g_saved_valid = 0;
KeyMap g_keys{};

}  // namespace

void EnterProgramMode() {
  if (isatty(kStdin) == 0) return;
  termios terminal{};
  if (tcgetattr(kStdin, &terminal) != 0) return;
  g_saved = terminal;
  g_saved_valid = 1;
  g_keys.terminal = true;
  g_keys.erase = static_cast<char>(terminal.c_cc[VERASE]);
  g_keys.kill = static_cast<char>(terminal.c_cc[VKILL]);
  g_keys.has_erase = terminal.c_cc[VERASE] != _POSIX_VDISABLE;
  g_keys.has_kill = terminal.c_cc[VKILL] != _POSIX_VDISABLE;
  terminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  terminal.c_cc[VMIN] = 1;
  terminal.c_cc[VTIME] = 0;
  tcsetattr(kStdin, TCSANOW, &terminal);
}

void RestoreTerminal() {
  if (g_saved_valid != 0) tcsetattr(kStdin, TCSANOW, &g_saved);
}

bool TerminalInProgramMode() {
  return g_saved_valid != 0;
}

const KeyMap& TerminalKeys() {
  return g_keys;
}

}  // namespace cardfile
