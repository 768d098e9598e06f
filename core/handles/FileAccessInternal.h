// The file access layer's operations that only the library itself uses: the
// card files' own open and creation, transfers that tell how far they got, and
// calls that take paths as they are, without MakeDosPath. The reader's and the
// repair's descriptor operations are in core/descriptors/DescriptorIo.h, the clock in
// core/stamp/SystemClock.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cardfile/FileAccess.h"

namespace cardfile {

// Opens name as OpenHandle does, but only a regular file. Anything else (a
// FIFO, a device, a directory) is refused as a missing file is, with 2, and
// nothing on the way waits for another process.
void OpenCardHandle(FileHandle& handle, std::string_view name, std::uint8_t mode);

// The length of a card file of OpenCardHandle whose header card's lock
// (of kind) the handle holds: from the end, as SeekHandle tells it, on a
// local file; on a file that other machines share, the server's, and what
// is read from then on under the lock is the server's too. -1, with
// IoStatus set, when it cannot be had. False only when the file is shared
// and the server's view of it could not be had.
bool LengthUnderLock(FileHandle handle, LockKind kind, FilePos& length);

// Transfer as ReadBytes and WriteBytes do, but done counts the bytes that
// moved also when the transfer failed part of the way.
void ReadBytesPartly(FileHandle handle, std::span<std::byte> buffer, std::uint16_t& done);
void WriteBytesPartly(FileHandle handle, std::span<const std::byte> buffer, std::uint16_t& done);

// While a walk reads a card file of OpenCardHandle front to back, its reads
// below limit may be served from one block read ahead. Safe only below a
// TailByte loaded under the header card's lock: those bytes are complete and
// none of them changes but the last card's nxt_infile, whose old and new
// value both end a walk. A write through the handle drops the block.
void ReadAheadBelow(FileHandle handle, FilePos limit);
void StopReadingAhead(FileHandle handle);

enum class LinkResult {
  kLinked,
  kNameTaken,     // the name exists (80); it is left as it was
  kLinksRefused,  // the file system has no hard links
  kFailed,        // any other refusal; IoStatus says which
};

// Gives the file at temp_path (a path as CreateTempHandle made it) the name
// new_path as well, both used as they are; refused with 80 when new_path
// exists.
LinkResult LinkFile(const char* temp_path, const char* new_path);
void DeletePath(const char* path);

// Creates a file without a name in dir (a directory as CreateTempHandle takes
// it; empty for the working directory), open for reading and writing. A
// process that ends before LinkHandle leaves nothing behind. Refused where
// the file system has no such files.
void CreateUnnamedHandle(FileHandle& handle, const char* dir);
// Gives the file of CreateUnnamedHandle the name new_path; as LinkFile.
LinkResult LinkHandle(FileHandle handle, const char* new_path);
// CreateNewHandle for a path used as it is.
void CreateNewPath(FileHandle& handle, const char* path);

// The errno value behind the layer's last failure (0 before any); only
// meaningful right after a call that failed with a code from errno.
int LastSystemError();

}  // namespace cardfile
