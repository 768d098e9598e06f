// The console text that the standard sink holds back until a line ends, for
// the frame's ways out: each writes it before the program ends, so no byte
// is lost that one write per character would have written.
#pragma once

namespace cardfile {

// Writes what the standard sink holds. Safe inside a signal routine that
// ends the program: one that came while the sink took a character leaves that
// character out, and one that came in the middle of the sink's own write does
// not write it twice.
void FlushHeldConsoleText();
// The same for a signal routine that returns (a stop): it writes nothing
// while the sink is taking a character, which would then be counted twice.
void FlushHeldConsoleTextWhenIdle();
// For the continue signal, in the foreground of a terminal: what the shell
// wrote while the program was stopped may stand where the line was, so the
// line as far as it came (the prompt and what was typed) is written again
// after a carriage return, when standard output is a terminal and the
// standard sink is in place. While the sink is taking or writing text, the
// redraw follows as soon as it is done; none when the line is longer than it
// keeps.
void RedrawConsoleLine();

// The errno value of the standard sink's read of console input that failed
// (not the end of input, nor a descriptor 0 that is not open); 0 while none
// has.
int ConsoleInputError();

}  // namespace cardfile
