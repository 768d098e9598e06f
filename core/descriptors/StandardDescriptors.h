// Descriptors 0, 1 and 2 belong to the console, whether they are open or
// not: a card file that got one of them would take the program's text and
// diagnostics into its cards. Every descriptor the file access layer opens
// goes through here.
#pragma once

namespace cardfile {

// fd itself when it is above 2 (or -1, a failed open, with errno as it
// was); otherwise a duplicate numbered 3 or higher, closed on exec, with fd
// closed. -1 and errno when no such duplicate can be had: fd is closed then
// too.
int AboveStandardDescriptors(int fd);

}  // namespace cardfile
