// Where the console's text and the diagnostics go, and where console input
// comes from. Everything the library writes and reads at the console passes
// through the sink in place; the standard sink uses descriptors 0, 1 and 2.
//
// A program that links the library can install a sink of its own, so that
// the lines of CreateFile, the listings and the diagnostics go to its log
// instead of its standard output and error, and console input comes from
// where it says.
//
// One exception: the fatal report of a processor fault (a divide fault, a
// stack overflow) is written by the fault routine straight to descriptor 2,
// because a sink need not be safe to call from a signal routine. FatalStop
// itself writes its report through the sink.
#pragma once

#include <string_view>

#include "cardfile/Export.h"

namespace cardfile {

class CARDFILE_EXPORT ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;

  // One character of console output in the form the console maps it to (one
  // to four bytes: a line end is CR LF, a form feed the clear-screen
  // sequence). The console hands over one character per call.
  virtual void WriteConsoleText(std::string_view bytes) = 0;
  // One whole diagnostic, one diagnostic line end, or one whole fatal report.
  virtual void WriteDiagnosticText(std::string_view bytes) = 0;
  // Reads one byte of console input. Returns false at the end of input, and
  // when input cannot be read any more.
  virtual bool ReadConsoleByte(char& byte) = 0;

 protected:
  ConsoleSink() = default;
  ConsoleSink(const ConsoleSink&) = default;
  ConsoleSink& operator=(const ConsoleSink&) = default;
};

// The sink in place when the program starts: console text to descriptor 1,
// diagnostics to descriptor 2, input from descriptor 0 (a write that is cut
// short or interrupted is continued). Console text is held back and written
// in one call at each line end, before each read of input, before each
// diagnostic, before the sink is replaced, and when the program ends, also
// through exit() or the frame's signal routines; each diagnostic is one call,
// each read one byte. So the bytes on each descriptor, and their order, are
// those of one write per character. Write failures are not reported: console
// output reports nothing.
CARDFILE_EXPORT ConsoleSink& StandardConsoleSink();

// Writes the console text the standard sink holds back. A program that
// writes to descriptor 1 itself, or ends with _exit, calls it first.
CARDFILE_EXPORT void FlushConsole();

// Installs sink and returns the sink in place before; nullptr puts back the
// standard sink. The library does not own the sink: the caller keeps it alive
// for as long as it is installed, and installs another (or nullptr) before
// destroying it. Not thread-safe: the library's console is single-threaded.
CARDFILE_EXPORT ConsoleSink* InstallConsoleSink(ConsoleSink* sink);

// The sink in place now.
CARDFILE_EXPORT ConsoleSink& CurrentConsoleSink();

// Installs a sink for one scope and puts back the previous one however the
// scope is left.
class CARDFILE_EXPORT ConsoleSinkScope final {
 public:
  explicit ConsoleSinkScope(ConsoleSink& sink) : previous_(InstallConsoleSink(&sink)) {}
  ~ConsoleSinkScope() { InstallConsoleSink(previous_); }
  ConsoleSinkScope(const ConsoleSinkScope&) = delete;
  ConsoleSinkScope& operator=(const ConsoleSinkScope&) = delete;

 private:
  ConsoleSink* previous_;
};

}  // namespace cardfile
