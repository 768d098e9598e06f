// The reader as the library's own units use it: over a file that the caller
// already holds open, and locked as it needs.
#pragma once

#include <string>

#include "cardfile/CardReader.h"

namespace cardfile {

// A reader of the regular file open as fd, which it reads but neither locks
// nor closes: the caller holds whatever lock keeps appends out, and keeps fd
// open while the reader lives. name is for the reader's errors.
Result<CardReader> ReaderOverOpenFile(int fd, std::string name);

// The check, without findings, ended at the first damage: its cards count
// the chain only when the file is sound.
Result<CheckSummary> CheckToFirstDamage(const CardReader& reader);

}  // namespace cardfile
