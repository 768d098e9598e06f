// Handle-based file access with one shared status word: the card classes'
// only way to files. Every call resets IoStatus() to 0 and leaves there the
// DOS error code of a refusal; the layer prints nothing and never stops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "cardfile/Export.h"

namespace cardfile {

// 16-bit file handle; kNoHandle after a failed open or create.
using FileHandle = std::int16_t;
inline constexpr FileHandle kNoHandle = -1;

// DOS error codes that the layer reports.
inline constexpr std::uint16_t kDosInvalidFunction = 1;
inline constexpr std::uint16_t kDosFileNotFound = 2;
inline constexpr std::uint16_t kDosPathNotFound = 3;
inline constexpr std::uint16_t kDosTooManyOpenFiles = 4;
inline constexpr std::uint16_t kDosAccessDenied = 5;
inline constexpr std::uint16_t kDosInvalidHandle = 6;
inline constexpr std::uint16_t kDosInvalidAccess = 12;
inline constexpr std::uint16_t kDosInvalidData = 13;
inline constexpr std::uint16_t kDosNotSameDevice = 17;
inline constexpr std::uint16_t kDosSeekError = 25;
inline constexpr std::uint16_t kDosGeneralFailure = 31;
inline constexpr std::uint16_t kDosLockViolation = 33;
inline constexpr std::uint16_t kDosDiskFull = 39;
inline constexpr std::uint16_t kDosFileExists = 80;
inline constexpr std::uint16_t kDosInvalidParameter = 87;

// Access modes of OpenHandle (the low bits of the DOS mode byte).
inline constexpr std::uint8_t kOpenRead = 0;
inline constexpr std::uint8_t kOpenWrite = 1;
inline constexpr std::uint8_t kOpenReadWrite = 2;
inline constexpr std::uint8_t kOpenAccessMask = 0x07;
// The sharing field (compatibility, deny all, deny write, deny read, deny
// none) and the last value it has.
inline constexpr std::uint8_t kOpenSharingMask = 0x70;
inline constexpr int kOpenSharingShift = 4;
inline constexpr std::uint8_t kOpenLastSharing = 4;

// Origins of SeekHandle.
inline constexpr std::uint8_t kFromStart = 0;
inline constexpr std::uint8_t kFromCurrent = 1;
inline constexpr std::uint8_t kFromEnd = 2;

// A DOS path: at most 65 characters and a NUL.
inline constexpr std::size_t kDosPathLength = 65;
inline constexpr std::size_t kDosNamePartLength = 8;
using DosPath = std::array<char, kDosPathLength + 1>;

// Room for a directory and a made-up name, as CreateTempHandle fills it.
inline constexpr std::size_t kTempPathSize = 4096;

// Outcome of the last call of the layer: 0, or the DOS code of the refusal.
CARDFILE_EXPORT std::uint16_t IoStatus();

// The DOS code for a POSIX errno value; never 0.
CARDFILE_EXPORT std::uint16_t DosErrorFromErrno(int error);

// Keeps at most 8 characters of every part of name between separators
// (\ : / .), and at most 65 characters in all; NUL-terminated.
CARDFILE_EXPORT void MakeDosPath(std::string_view name, DosPath& path);

// mode: the DOS mode byte. Access 0 to 2 opens for reading, writing or
// both; access 3 to 7 and sharing 5 to 7 are refused with 12. POSIX has no
// sharing modes: sharing 0 to 4 is accepted and denies nothing, so other
// opens of the file, here or in other processes, go on as before. Bit 3 is
// ignored, and so is bit 7 (not inherited): every handle is closed on exec.
CARDFILE_EXPORT void OpenHandle(FileHandle& handle, std::string_view name, std::uint8_t mode);
// Creates a new, empty file, open for reading and writing; refused (80) when
// the name exists.
CARDFILE_EXPORT void CreateNewHandle(FileHandle& handle, std::string_view name);
// Also releases the handle's locks.
CARDFILE_EXPORT void CloseHandle(FileHandle handle);

// Transfer buffer.size() bytes at the current position. Reading at or past
// the end of the file is no failure: done counts what was there. A write is
// carried out whole or fails; done is 0 on failure. After a seek that failed
// on an open handle its position is not known: every transfer through that
// handle is refused with 25 until it is closed.
CARDFILE_EXPORT void ReadBytes(FileHandle handle, std::span<std::byte> buffer, std::uint16_t& done);
CARDFILE_EXPORT void WriteBytes(FileHandle handle, std::span<const std::byte> buffer,
                                std::uint16_t& done);

// Moves the position by pos from origin; pos receives the new position
// counted from the start of the file, or -1 on failure.
CARDFILE_EXPORT void SeekHandle(FileHandle handle, std::uint8_t origin, FilePos& pos);

// Exclusive byte-range locks that belong to the open file, so other opens of
// the same file are refused them, in this process too. Never waits: a range
// held elsewhere, or overlapping one this handle holds, is refused with 33.
// A range may reach past the end of the file. Length 0 and a negative start
// are refused with 87.
CARDFILE_EXPORT void LockRegion(FileHandle handle, FilePos start, std::uint32_t length);
// Unlocks exactly a range that this handle locked, with the same start and
// length; any other range (a part of a lock, one never locked, one that a
// duplicate of the handle locked) is refused with 33 and unlocks nothing.
// A handle that is not open is refused with 6. The handle's locks are kept
// in a table of the layer: a close through CloseHandle or a ForceDupHandle
// onto the handle forgets them. A lock still held by a duplicate's open
// file when the handle that took it closes can no longer be unlocked; it
// goes with the last duplicate.
CARDFILE_EXPORT void UnlockRegion(FileHandle handle, FilePos start, std::uint32_t length);

// Like LockRegion, but waits until the range is free, and unlocked the same
// way. A shared lock admits other shared locks. Never wait through one open
// for a range another open of this process holds: that never ends.
enum class LockKind { kShared, kExclusive };
CARDFILE_EXPORT void WaitLockRegion(FileHandle handle, FilePos start, std::uint32_t length,
                                    LockKind kind);

// Operations that no card uses.
CARDFILE_EXPORT void CreateHandle(FileHandle& handle, std::string_view name);
// path: a directory, NUL-terminated and empty or ending in '/', used as it
// is; receives the full name of the new file.
CARDFILE_EXPORT void CreateTempHandle(FileHandle& handle, std::span<char> path);
CARDFILE_EXPORT void DupHandle(FileHandle handle, FileHandle& new_handle);
CARDFILE_EXPORT void ForceDupHandle(FileHandle handle, FileHandle second);
// stamp: DOS packed time in the low 16 bits, packed date in the high 16, in
// local time; seconds are kept halved, so an odd second reads as the even
// one before it. A file time before 1980 reads as 1980-01-01 00:00:00 and
// one after 2107 as 2107-12-31 23:59:58: the packed form holds neither.
// stamp is left as it was on failure.
CARDFILE_EXPORT void GetFileTime(FileHandle handle, std::uint32_t& stamp);
// A packed value that names no time is refused with 87 and the file keeps its
// time: a second field over 29, minute over 59, hour over 23, month 0 or over
// 12, day 0 or past the month's end, or a local time that a change to summer
// time skips. Only the modification time changes.
CARDFILE_EXPORT void SetFileTime(FileHandle handle, std::uint32_t stamp);
// Refused with 5 when new_name exists, which stays as it was; the old name
// goes only once the new one is there.
CARDFILE_EXPORT void RenameFile(std::string_view old_name, std::string_view new_name);
CARDFILE_EXPORT void DeleteFile(std::string_view name);

}  // namespace cardfile
