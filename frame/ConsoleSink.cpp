#include "cardfile/ConsoleSink.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "frame/ConsoleSinkInternal.h"
#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

// Console text waits here for the end of its line, and is written then,
// before input is read, before a diagnostic, and on every way out: one write
// per line instead of one per character, the same bytes in the same order on
// each descriptor. Signal routines that end the program write it too, so the
// state is kept as a signal routine can read it: the bytes first, then their
// count; a flag while the sink takes or writes text.
constexpr std::size_t kHeldBytes = 4096;
char g_held[kHeldBytes];
volatile sig_atomic_t g_held_size = 0;
volatile sig_atomic_t g_taking = 0;
volatile sig_atomic_t g_writing = 0;

// What standard output got since its last line end, for a redraw after a
// stop; -1 when the line grew past what is kept.
constexpr std::size_t kLineBytes = 1024;
char g_line[kLineBytes];
volatile sig_atomic_t g_line_size = 0;

void Written(std::string_view bytes) {
  if (const auto end = bytes.rfind('\n'); end != std::string_view::npos) {
    bytes.remove_prefix(end + 1);
    g_line_size = 0;
  }
  if (g_line_size < 0) return;
  const auto size = static_cast<std::size_t>(g_line_size);
  if (size + bytes.size() > kLineBytes) {
    g_line_size = -1;
    return;
  }
  std::memcpy(g_line + size, bytes.data(), bytes.size());
  g_line_size = static_cast<sig_atomic_t>(size + bytes.size());
}

// A redraw asked for by the continue signal while the sink was busy is
// made as soon as it is not.
volatile sig_atomic_t g_redraw_wanted = 0;
void RedrawIfWanted();

void WriteHeld() {
  if (g_writing != 0 || g_held_size == 0) return;
  g_writing = 1;
  const std::string_view held(g_held, static_cast<std::size_t>(g_held_size));
  WriteAllOrGiveUp(kStdout, held);
  Written(held);
  g_held_size = 0;
  g_writing = 0;
  RedrawIfWanted();
}

void RedrawIfWanted() {
  if (g_redraw_wanted == 0 || g_taking != 0 || g_writing != 0) return;
  g_redraw_wanted = 0;
  WriteHeld();
  if (g_line_size <= 0 || isatty(kStdout) == 0) return;
  g_writing = 1;
  WriteAllOrGiveUp(kStdout, "\r");
  WriteAllOrGiveUp(kStdout, {g_line, static_cast<std::size_t>(g_line_size)});
  g_writing = 0;
}

void Hold(std::string_view bytes) {
  if (static_cast<std::size_t>(g_held_size) + bytes.size() > kHeldBytes) WriteHeld();
  if (bytes.size() > kHeldBytes) {
    g_writing = 1;
    WriteAllOrGiveUp(kStdout, bytes);
    Written(bytes);
    g_writing = 0;
    RedrawIfWanted();
    return;
  }
  g_taking = 1;
  const auto size = static_cast<std::size_t>(g_held_size);
  std::memcpy(g_held + size, bytes.data(), bytes.size());
  std::atomic_signal_fence(std::memory_order_release);
  g_held_size = static_cast<sig_atomic_t>(size + bytes.size());
  g_taking = 0;
  if (!bytes.empty() && bytes.back() == '\n') WriteHeld();
  RedrawIfWanted();
}

int g_input_error = 0;

class StandardSink final : public ConsoleSink {
 public:
  void WriteConsoleText(std::string_view bytes) override { Hold(bytes); }
  void WriteDiagnosticText(std::string_view bytes) override {
    WriteHeld();  // so that both keep their order on a shared terminal
    WriteAllOrGiveUp(kStderr, bytes);
  }
  bool ReadConsoleByte(char& byte) override {
    WriteHeld();  // the echo and the prompt show before the wait
    for (;;) {
      const long n = Calls().read(kStdin, &byte, 1);
      if (n == 1) return true;
      if (n < 0 && errno == EINTR) continue;
      // A descriptor that is not open has no input at all: that ends it.
      if (n < 0 && errno != EBADF) g_input_error = errno;
      return false;
    }
  }
};

// Constant-initialized, so that a sink is in place before any constructor of
// another unit runs.
constinit StandardSink g_standard;
constinit ConsoleSink* g_current = &g_standard;

// A program that returns from main or calls exit() passes no end of the
// frame's own.
struct WriteHeldAtExit {
  ~WriteHeldAtExit() { FlushHeldConsoleText(); }
} g_write_held_at_exit;

}  // namespace

ConsoleSink& StandardConsoleSink() {
  return g_standard;
}

ConsoleSink* InstallConsoleSink(ConsoleSink* sink) {
  // What the standard sink holds comes before whatever the next one takes.
  if (g_current == &g_standard) WriteHeld();
  ConsoleSink* const previous = g_current;
  g_current = sink != nullptr ? sink : &g_standard;
  return previous;
}

ConsoleSink& CurrentConsoleSink() {
  return *g_current;
}

void FlushConsole() {
  WriteHeld();
}

void FlushHeldConsoleText() {
  // Bytes taken but not yet counted stay out, as a character that the
  // signal came before; a write under way is not written twice.
  WriteHeld();
}

int ConsoleInputError() {
  return g_input_error;
}

void FlushHeldConsoleTextWhenIdle() {
  if (g_taking == 0) WriteHeld();
}

void RedrawConsoleLine() {
  if (g_current != &g_standard) return;
  g_redraw_wanted = 1;
  RedrawIfWanted();
}

}  // namespace cardfile
