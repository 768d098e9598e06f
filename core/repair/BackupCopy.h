// A copy of a card file next to it, made before a repair changes a byte.
// The copy is written out of sight and gets its name only when it is
// complete, as card files are created: a process killed on the way leaves
// no name behind, and a name that exists is never replaced. Holes of a
// sparse file stay holes.
#pragma once

#include <cstdint>
#include <string>

namespace cardfile {

// Copies the first length bytes of the regular file open as fd (read with
// pread, its position untouched) to a new file, with fd's permission bits,
// named by the first of base, base.1, base.2, ... that does not exist; name
// receives it. Answers 0 or the errno value; then no new name exists.
int MakeBackup(int fd, std::int64_t length, const std::string& base, std::string& name);

// The same, for the copy alone: bytes [0, length) of from to the same
// offsets of to, holes kept where the file system shows them.
int CopyKeepingHoles(int from, int to, std::int64_t length);

}  // namespace cardfile
