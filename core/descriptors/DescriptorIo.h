// Descriptor operations for the reader, the writer and the repair, which
// look at the very file they were given and hand errors to their caller
// themselves: they take the path as it is and never touch IoStatus. Each
// answers 0 or the errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/descriptors/SharedFiles.h"

namespace cardfile {

// Opens path for reading only. The descriptor never becomes a controlling
// terminal. Unless wait is true, a FIFO cannot hold the open up waiting for
// a writer, and reads of a pipe or a device do not wait for data; with wait,
// both wait as they would for any program that reads them.
int OpenForReading(const char* path, bool wait, int& fd);
enum class FileKind { kRegular, kDirectory, kOther };
int DescribeFile(int fd, FileKind& kind, std::int64_t& size);
// The file's length, by a seek to its end: cheaper than DescribeFile, for a
// descriptor used only with offsets (pread, pwrite), whose own position
// nothing reads.
int LengthOf(int fd, std::int64_t& length);
// The length of a regular file whose header card's lock the caller holds
// (exclusive: for writing, through a descriptor open for writing): on a
// local file, what measure(length) finds, 0 or the errno value; on a file
// that other machines share, the server's, and what is read from then on
// under the lock is the server's too (CoherentLength). from_server tells
// which it was: a refusal of the server's length leaves nothing read under
// this lock to be trusted.
template <typename Measure>
int LengthUnderLock(int fd, bool exclusive, Measure measure, std::int64_t& length,
                    bool& from_server) {
  const Sharing sharing = SharingOf(fd);
  from_server = sharing != Sharing::kLocal;
  if (!from_server) return measure(length);
  return CoherentLength(fd, sharing, exclusive, length);
}
// The same, with fstat's length of a local file.
int LengthUnderLock(int fd, bool exclusive, std::int64_t& length);
// Reads until buffer is full or the file ends, retrying interrupted reads;
// done counts the bytes read.
int ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer, std::size_t& done);
// One read at offset, retried only when interrupted: done may fall short of
// the buffer before the end of the file.
int ReadOnce(int fd, std::int64_t offset, std::span<std::byte> buffer, std::size_t& done);
// A new file without a name, open for reading and writing, in TMPDIR (else
// /tmp); where the file system has none, one whose name is gone at once.
int OpenSpool(int& spool);
// Reads from the descriptor's position to the end, retrying interrupted
// reads, into a new file of its own that has no name (in TMPDIR, else
// /tmp), a block at a time: spool receives it, open for reading, and length
// its length. Refused with EFBIG as soon as more than limit bytes have come.
int SpoolToEnd(int fd, std::int64_t limit, int& spool, std::int64_t& length);
// A shared open-file-description lock on the range, waited for; and its
// release.
int WaitSharedLock(int fd, std::int64_t start, std::int64_t length);
// The same without waiting: EAGAIN (or EACCES) while another open file
// holds an exclusive lock on part of it.
int TrySharedLock(int fd, std::int64_t start, std::int64_t length);
int UnlockRange(int fd, std::int64_t start, std::int64_t length);
void CloseDescriptor(int fd);

// The same for the writer and the repair, which write the file they were
// given.

// Opens path for reading and writing, as OpenForReading does.
int OpenForWriting(const char* path, int& fd);
// The permission bits of the open file.
int PermissionsOf(int fd, unsigned& permissions);
// An exclusive open-file-description lock on the range, waited for.
int WaitExclusiveLock(int fd, std::int64_t start, std::int64_t length);
// Writes all of bytes at offset, retrying short and interrupted writes; a
// write that makes no progress is a full disk (ENOSPC).
int WriteAt(int fd, std::int64_t offset, std::span<const std::byte> bytes);
// The same, counting in done the bytes that reached the file, also when it
// fails part of the way.
int WriteAtPartly(int fd, std::int64_t offset, std::span<const std::byte> bytes, std::size_t& done);
// As WriteAtPartly, at the descriptor's position, which moves past them.
int WriteHere(int fd, std::span<const std::byte> bytes, std::size_t& done);
// An exclusive open-file-description lock on the range, without waiting:
// EAGAIN (or EACCES) when another open file holds part of it.
int TryExclusiveLock(int fd, std::int64_t start, std::int64_t length);
// A new file under its name only once it is complete: core/descriptors/NewFile.h.
// The backup next to the file: core/repair/BackupCopy.h.

}  // namespace cardfile
