// The file access layer's operations that only the library itself uses:
// they take paths as they are, without MakeDosPath, or reach the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace cardfile {

// Gives the file at temp_path (a path as CreateTempHandle made it, used as it
// is) the name new_name as well; refused with 80 when new_name exists.
void LinkFile(const char* temp_path, std::string_view new_name);
void DeletePath(const char* path);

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
// Reads from the descriptor's position to the end, retrying interrupted
// reads, into bytes; refused with EFBIG when there is more than limit.
int ReadToEnd(int fd, std::size_t limit, std::vector<std::byte>& bytes);
// A shared open-file-description lock on the range, waited for; and its
// release.
int WaitSharedLock(int fd, std::int64_t start, std::int64_t length);
int UnlockRange(int fd, std::int64_t start, std::int64_t length);
void CloseDescriptor(int fd);

}  // namespace cardfile
