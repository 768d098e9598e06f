// The file access layer's operations that only the library itself uses: the
// card files' own open and creation, transfers that tell how far they got, and
// calls that take paths as they are, without MakeDosPath, or reach the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

#include "cardfile/FileAccess.h"

namespace cardfile {

// Opens name as OpenHandle does, but only a regular file. Anything else (a
// FIFO, a device, a directory) is refused as a missing file is, with 2, and
// nothing on the way waits for another process.
void OpenCardHandle(FileHandle& handle, std::string_view name, std::uint8_t mode);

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

// For the library's own operations that end with a status of their own: the
// card classes' append and creation leave the code of what went wrong.
void SetIoStatus(std::uint16_t code);
// The errno value behind the layer's last failure (0 before any); only
// meaningful right after a call that failed with a code from errno.
int LastSystemError();

// The local time of seconds since the epoch, in the zone read when the
// program started (or by the last tzset); false when it cannot be had.
bool BreakDownLocalTime(std::int64_t seconds, std::tm& fields);

// Read and set the system clock; false when the system refuses.
bool GetClock(std::int64_t& seconds_since_epoch, std::int32_t& nanoseconds);
bool SetClock(std::int64_t seconds_since_epoch, std::int32_t nanoseconds);

// Descriptor operations for the card file reader, which looks at the very
// file it was given and hands errors to its caller itself: they take the
// path as it is and never touch IoStatus. Each answers 0 or the errno value.

// Opens path for reading only. The descriptor never becomes a controlling
// terminal. Unless wait is true, a FIFO cannot hold the open up waiting for
// a writer, and reads of a pipe or a device do not wait for data; with wait,
// both wait as they would for any program that reads them.
int OpenForReading(const char* path, bool wait, int& fd);
enum class FileKind { kRegular, kDirectory, kOther };
int DescribeFile(int fd, FileKind& kind, std::int64_t& size);
// Reads until buffer is full or the file ends, retrying interrupted reads;
// done counts the bytes read.
int ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer, std::size_t& done);
// One read at offset, retried only when interrupted: done may fall short of
// the buffer before the end of the file.
int ReadOnce(int fd, std::int64_t offset, std::span<std::byte> buffer, std::size_t& done);
// Reads from the descriptor's position to the end, retrying interrupted
// reads, into bytes; refused with EFBIG when there is more than limit.
int ReadToEnd(int fd, std::size_t limit, std::vector<std::byte>& bytes);
// A shared open-file-description lock on the range, waited for; and its
// release.
int WaitSharedLock(int fd, std::int64_t start, std::int64_t length);
int UnlockRange(int fd, std::int64_t start, std::int64_t length);
void CloseDescriptor(int fd);

// The same for the repair, which writes the file it was given and a backup
// next to it.

// Opens path for reading and writing, as OpenForReading does.
int OpenForRepair(const char* path, int& fd);
// The permission bits of the open file.
int PermissionsOf(int fd, unsigned& permissions);
// An exclusive open-file-description lock on the range, waited for.
int WaitExclusiveLock(int fd, std::int64_t start, std::int64_t length);
// Writes all of bytes at offset, retrying short and interrupted writes; a
// write that makes no progress is a full disk (ENOSPC).
int WriteAt(int fd, std::int64_t offset, std::span<const std::byte> bytes);
// The same, counting in done the bytes that reached the file, also when it
// fails part of the way.
int WriteAtPartly(int fd, std::int64_t offset, std::span<const std::byte> bytes,
                  std::size_t& done);
// An exclusive open-file-description lock on the range, without waiting:
// EAGAIN (or EACCES) when another open file holds part of it.
int TryExclusiveLock(int fd, std::int64_t start, std::int64_t length);
// Creates path for writing only, refused with EEXIST when it exists.
int CreateExclusively(const char* path, unsigned permissions, int& fd);
int RemovePath(const char* path);

}  // namespace cardfile
