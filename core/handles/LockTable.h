// The byte ranges that each handle has locked, so that an unlock can be held
// to a lock taken before with the same start and length: the system would
// unlock any range and split a held lock. LockRegion, UnlockRegion and
// WaitLockRegion of the file access layer work through it.
#pragma once

#include "cardfile/FileAccess.h"

namespace cardfile {

// After a close, and before a number is handed out again: a descriptor
// closed past the layer must not leave its locks to the next one.
void ForgetLocks(FileHandle handle);

}  // namespace cardfile
