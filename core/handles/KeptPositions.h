// The positions that the file access layer keeps for the handles of card
// files, the block it reads ahead for them, and the handles whose position a
// failed seek lost.
//
// Card files are regular files, so their transfers can name the offset they
// are meant for (pread, pwrite): a seek from the start or from the current
// position is then only a number kept here, and costs no call. The
// descriptor's own offset is left where it is; nobody reads it while the
// layer keeps the position. Optionally, reads below a limit are served from
// one block read ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cardfile/FileAccess.h"

namespace cardfile {

struct Positioned {
  FileHandle handle = kNoHandle;
  std::int64_t position = 0;
  FilePos ahead_limit = 0;  // 0: no reading ahead
  std::int64_t ahead_start = 0;
  std::size_t ahead_bytes = 0;
  std::vector<std::byte> ahead;
};

// From now on the layer keeps the position of handle, starting at 0.
void KeepPosition(FileHandle handle);
// The kept position of handle; nullptr when the system keeps it.
Positioned* PositionedHandle(FileHandle handle);
void Unposition(FileHandle handle);
// Before another handle comes to share the descriptor's offset: the offset
// goes where the layer kept it, and from then on the system keeps it.
void HandOverPosition(FileHandle handle);

// Copies what the block read ahead holds of count bytes at the position,
// reading the block anew (one call) when the bytes lie below the limit but
// outside it. Answers the bytes copied, or -1 with errno when that read
// failed: it stands for the read of the caller.
long FromReadAhead(FileHandle handle, Positioned& at, std::byte* data, std::size_t count);

// Handles on which a seek failed. Their position is not where the caller
// asked for, and the caller goes on with the -1 it got back, so a transfer
// through them could land anywhere: every one is refused until the handle is
// closed.
bool PositionLost(FileHandle handle);
void MarkPosition(FileHandle handle, bool lost);

}  // namespace cardfile
