// The file access layer's operations that only the library itself uses: the
// card files' own open, a descriptor taken in as a handle, and transfers that
// tell how far they got. The descriptor operations of the reader, the writer
// and the repair are in core/descriptors/DescriptorIo.h, the clock in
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

// A descriptor opened outside the layer (a new card file, made over
// descriptors) taken in as a handle, with no locks and no kept position;
// kNoHandle, with IoStatus set, for a failed open (fd -1, errno) or one that
// a 16-bit handle cannot hold (closed again: 4).
FileHandle AdoptDescriptor(int fd);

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

// The errno value behind the layer's last failure (0 before any); only
// meaningful right after a call that failed with a code from errno.
int LastSystemError();

}  // namespace cardfile
