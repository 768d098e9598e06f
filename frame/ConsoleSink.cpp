#include "cardfile/ConsoleSink.h"

#include <cerrno>
#include <cstddef>

#include "frame/SystemCalls.h"

namespace cardfile {
namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

// Writes all of bytes, ignoring failures.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = Calls().write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

class StandardSink final : public ConsoleSink {
 public:
  void WriteConsoleText(std::string_view bytes) override { WriteAll(kStdout, bytes); }
  void WriteDiagnosticText(std::string_view bytes) override { WriteAll(kStderr, bytes); }
  bool ReadConsoleByte(char& byte) override {
    for (;;) {
      const long n = Calls().read(kStdin, &byte, 1);
      if (n == 1) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }
};

// Constant-initialized, so that a sink is in place before any constructor of
// another unit runs.
constinit StandardSink g_standard;
constinit ConsoleSink* g_current = &g_standard;

}  // namespace

ConsoleSink& StandardConsoleSink() {
  return g_standard;
}

ConsoleSink* InstallConsoleSink(ConsoleSink* sink) {
  ConsoleSink* const previous = g_current;
  g_current = sink != nullptr ? sink : &g_standard;
  return previous;
}

ConsoleSink& CurrentConsoleSink() {
  return *g_current;
}

}  // namespace cardfile
