// The console and the frame's event routines: the one place of the frame that
// talks to POSIX.
#include "cardfile/Console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "frame/ExecutableImage.h"
#include "frame/LineEditor.h"

namespace cardfile {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

// Signals that end the program as the interrupt key does.
constexpr std::array kInterruptSignals{SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kAltStackSize = 64 * 1024;

termios g_saved_terminal{};
volatile sig_atomic_t g_terminal_saved = 0;
KeyMap g_keys{};
bool g_skip_line_feed = false;  // the previous line ended with CR

// An interrupt is acted on only inside console operations, so that file work
// is never cut in half; outside them it waits here.
volatile sig_atomic_t g_in_console = 0;
volatile sig_atomic_t g_interrupt_pending = 0;
// Set during a wait under which nothing is written (see InterruptibleWait).
volatile sig_atomic_t g_in_wait = 0;

std::uintptr_t g_stack_top = 0;
std::uintptr_t g_stack_limit = 0;

void RestoreTerminal() {
  if (g_terminal_saved != 0) tcsetattr(kStdin, TCSANOW, &g_saved_terminal);
}

// Writes all of data, ignoring failures: console output reports nothing.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void ExitNow(int status) {
  RestoreTerminal();
  _exit(status & 0xFF);
}

void OnInterrupt(int) {
  if (g_in_console != 0 || g_in_wait != 0) ExitNow(kExitInterrupted);
  g_interrupt_pending = 1;
}

std::uintptr_t ImageOffset(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) - ExecutableStart();
}

const void* FaultPc(void* context, const void* fallback) {
#if defined(__linux__) && defined(__x86_64__)
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
  }
#else
  (void)context;
#endif
  return fallback;
}

void OnArithmeticFault(int, siginfo_t* info, void* context) {
  FatalStopAt("test", kArithmeticOverflow, 0, FaultPc(context, info->si_addr));
}

void OnSegmentationFault(int signal_number, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (g_stack_limit != 0 && address < g_stack_top && address + g_stack_limit >= g_stack_top) {
    FatalStopAt("test", kStackOverflow, 0, FaultPc(context, nullptr));
  }
  // Not the stack: leave the terminal usable and die as the fault would.
  RestoreTerminal();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void Install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read must see the interrupt
  sigaction(signal_number, &action, nullptr);
}

void InstallFault(int signal_number, void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | flags;
  sigaction(signal_number, &action, nullptr);
}

void InstallStackGuard() {
  static char alt_stack[kAltStackSize];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  if (sigaltstack(&ss, nullptr) != 0) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    int here = 0;
    g_stack_top = reinterpret_cast<std::uintptr_t>(&here);
    // A fault anywhere within the stack's reach, plus its guard page, counts.
    g_stack_limit = static_cast<std::uintptr_t>(limit.rlim_cur) + 2 * kAltStackSize;
  }
  InstallFault(SIGSEGV, OnSegmentationFault, SA_ONSTACK);
}

void EnterRawInput() {
  if (isatty(kStdin) == 0) return;
  termios terminal{};
  if (tcgetattr(kStdin, &terminal) != 0) return;
  g_saved_terminal = terminal;
  g_terminal_saved = 1;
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

// Marks a console operation: a held interrupt takes effect now, and one that
// arrives during it ends the program at once.
class ConsoleScope final {
 public:
  ConsoleScope() {
    g_in_console = 1;
    if (g_interrupt_pending != 0) ExitNow(kExitInterrupted);
  }
  ~ConsoleScope() { g_in_console = 0; }
  ConsoleScope(const ConsoleScope&) = delete;
  ConsoleScope& operator=(const ConsoleScope&) = delete;
};

void PutChar(char c) {
  char out[4];
  WriteAll(kStdout, out, MapOutput(c, out));
}

void EchoChar(void*, char c) {
  PutChar(c);
}

// Returns false at end of input or when input can no longer be read.
bool ReadKey(char& key) {
  for (;;) {
    const ssize_t n = read(kStdin, &key, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

std::size_t TextLength(std::string_view text) {
  const auto nul = text.find(kNul);
  return nul == std::string_view::npos ? text.size() : nul;
}

void WriteNumber(bool negative, std::uint32_t magnitude, std::uint16_t width) {
  ConsoleScope scope;
  char digits[8];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (std::size_t shown = n + (negative ? 1 : 0); shown < width; ++shown) PutChar(' ');
  if (negative) PutChar('-');
  while (n > 0) PutChar(digits[--n]);
}

char* AppendText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* AppendHex4(char* out, std::uint32_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = kHex[(value >> shift) & 0xF];
  return out;
}

char* AppendFixedDecimal(char* out, std::uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

constexpr std::string_view kCrLf = "\r\n";

}  // namespace

void StartFrame() {
  for (const int s : kInterruptSignals) Install(s, OnInterrupt);
  // A closed console or a file size limit must show as a failed write, not
  // end the program.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  InstallFault(SIGFPE, OnArithmeticFault, 0);
  InstallStackGuard();
  EnterRawInput();
}

void WriteText(std::string_view text) {
  ConsoleScope scope;
  for (const char c : text.substr(0, TextLength(text))) PutChar(c);
}

void EndLine() {
  ConsoleScope scope;
  PutChar(kLineEndCode);
}

void WriteLine(std::string_view text) {
  WriteText(text);
  EndLine();
}

void ReadLine(std::span<char> buffer) {
  ConsoleScope scope;
  LineEditor editor(buffer, g_keys, EchoChar, nullptr);
  bool any_key = false;
  for (;;) {
    char key = 0;
    if (!ReadKey(key)) {
      if (!any_key) ExitNow(kExitInterrupted);
      editor.Finish();
      return;
    }
    const bool skip = g_skip_line_feed && key == kLineFeed;
    g_skip_line_feed = false;
    if (skip) continue;  // the LF of a CR LF pair
    any_key = true;
    if (editor.Feed(key)) {
      g_skip_line_feed = key == kCarriageReturn;
      return;
    }
  }
}

void WriteUnsigned(std::uint16_t value, std::uint16_t width) {
  WriteNumber(false, value, width);
}

void WriteSigned(std::int16_t value, std::uint16_t width) {
  const bool negative = value < 0;
  const auto magnitude = static_cast<std::uint32_t>(negative ? -static_cast<std::int32_t>(value)
                                                             : static_cast<std::int32_t>(value));
  WriteNumber(negative, magnitude, width);
}

void WriteDiagnostic(std::string_view text) {
  WriteAll(kStderr, text.data(), TextLength(text));
}

void EndDiagnosticLine() {
  WriteAll(kStderr, kCrLf.data(), kCrLf.size());
}

FatalReport FormatFatalReport(std::string_view module, std::uint8_t code, std::uint16_t line,
                              std::uintptr_t image_offset) {
  static constexpr std::string_view kMessages[] = {
      "--- stack overflow",
      "--- value out of range",
      "--- arithmetic overflow",
      "--- floating point error",
      "--- function fell thru the end",
      "--- HALTED",
      "--- CASE selector out of range",
  };
  constexpr std::size_t kModuleMax = 32;
  FatalReport report{};
  char* out = report.text;
  out = AppendText(out, kCrLf);
  if (code < std::size(kMessages)) {
    out = AppendText(out, kMessages[code]);
  } else {
    out = AppendText(out, "--- runtime error # ");
    out = AppendFixedDecimal(out, code, 5);
  }
  out = AppendText(out, kCrLf);
  out = AppendText(out, "Module ");
  out = AppendText(out, module.substr(0, kModuleMax));
  if (line != 0) {
    out = AppendText(out, ", Line ");
    out = AppendFixedDecimal(out, line % 10000, 4);
  }
  out = AppendText(out, kCrLf);
  out = AppendText(out, "PC Adrs = ");
  const auto offset = static_cast<std::uint32_t>(image_offset);
  out = AppendHex4(out, offset >> 16);
  *out++ = ':';
  out = AppendHex4(out, offset & 0xFFFF);
  out = AppendText(out, kCrLf);
  report.size = static_cast<std::size_t>(out - report.text);
  return report;
}

void FatalStopAt(std::string_view module, std::uint8_t code, std::uint16_t line,
                 const void* address) {
  const FatalReport report = FormatFatalReport(module, code, line, ImageOffset(address));
  WriteAll(kStderr, report.text, report.size);
  ExitProgram(kExitFatal);
}

[[gnu::noinline]] void FatalStop(std::string_view module, std::uint8_t code, std::uint16_t line) {
  FatalStopAt(module, code, line, __builtin_return_address(0));
}

// ---- waits that an interrupt may end ----

InterruptibleWait::InterruptibleWait() {
  g_in_wait = 1;
  if (g_interrupt_pending != 0) ExitNow(kExitInterrupted);
}

InterruptibleWait::~InterruptibleWait() {
  g_in_wait = 0;
}

void ExitProgram(int status) {
  for (const int s : kInterruptSignals) signal(s, SIG_DFL);
  signal(SIGFPE, SIG_DFL);
  signal(SIGSEGV, SIG_DFL);
  ExitNow(status);
}

}  // namespace cardfile
