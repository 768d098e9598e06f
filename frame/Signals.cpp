#include "frame/Signals.h"

#include <signal.h>
#include <sys/resource.h>
#include <ucontext.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "cardfile/FatalStop.h"
#include "frame/ConsoleSinkInternal.h"
#include "frame/Interrupt.h"
#include "frame/Terminal.h"

namespace cardfile {
namespace {

// Signals that end the program as the interrupt key does.
constexpr std::array kInterruptSignals{SIGINT, SIGTERM, SIGHUP};
// Signals that keep their own end, after the terminal is put back.
constexpr std::array kQuitSignals{SIGQUIT, SIGABRT};
// The other signals whose default ends the process. They get the same
// routine only where the default is in place: one that the caller ignores,
// or that a profiler or debugger took, stays theirs.
constexpr std::array kOtherEndingSignals{SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                         SIGXCPU, SIGBUS,  SIGILL,  SIGTRAP,   SIGSYS};
std::array<bool, kOtherEndingSignals.size()> g_other_installed{};
constexpr std::size_t kAltStackSize = 64 * 1024;

std::uintptr_t g_stack_top = 0;
std::uintptr_t g_stack_limit = 0;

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
  FlushHeldConsoleText();
  RestoreTerminal();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void Install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

// Takes the default action of signal_number now, from inside its routine.
void RaiseDefault(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  raise(signal_number);  // still blocked: it waits for the unblocking
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Quit and abort end the program as their default action does, core dump
// included, with the terminal put back first.
void OnQuitSignal(int signal_number) {
  FlushHeldConsoleText();
  RestoreTerminal();
  RaiseDefault(signal_number);
}

// The stop key: the terminal as it was for the shell while stopped, and the
// program's mode again when continued.
void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  FlushHeldConsoleTextWhenIdle();  // the screen shows all while stopped
  RestoreTerminal();
  RaiseDefault(signal_number);
  // Here again after the continue.
  Install(signal_number, OnStopSignal, SA_RESTART);
  ResumeProgramMode();
  errno = saved_errno;
}

// Also after a stop that could not be caught (SIGSTOP). Back in the
// foreground, the line so far is shown again: the shell has written over it.
void OnContinueSignal(int) {
  const int saved_errno = errno;
  if (ResumeProgramMode()) RedrawConsoleLine();
  errno = saved_errno;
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

}  // namespace

void InstallSignalRoutines() {
  // No SA_RESTART: a waiting read must see the interrupt.
  for (const int s : kInterruptSignals) Install(s, OnInterruptSignal, 0);
  for (const int s : kQuitSignals) Install(s, OnQuitSignal, SA_RESTART);
  for (std::size_t i = 0; i < kOtherEndingSignals.size(); ++i) {
    struct sigaction current {};
    g_other_installed[i] = sigaction(kOtherEndingSignals[i], nullptr, &current) == 0 &&
                           (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (g_other_installed[i]) Install(kOtherEndingSignals[i], OnQuitSignal, SA_RESTART);
  }
  Install(SIGTSTP, OnStopSignal, SA_RESTART);
  Install(SIGCONT, OnContinueSignal, SA_RESTART);
  // A closed console or a file size limit must show as a failed write, not
  // end the program.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  InstallFault(SIGFPE, OnArithmeticFault, 0);
  InstallStackGuard();
}

void RemoveSignalRoutines() {
  for (const int s : kInterruptSignals) signal(s, SIG_DFL);
  for (const int s : kQuitSignals) signal(s, SIG_DFL);
  for (std::size_t i = 0; i < kOtherEndingSignals.size(); ++i) {
    if (g_other_installed[i]) signal(kOtherEndingSignals[i], SIG_DFL);
  }
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
  signal(SIGFPE, SIG_DFL);
  signal(SIGSEGV, SIG_DFL);
}

}  // namespace cardfile
