// Making a new, empty card file so that no other process ever sees it half
// made: a file without a name that gets its name once its header card is
// complete, else a hidden temporary name linked to the name, else (where the
// file system has no hard links) the name itself, created exclusively and
// written at once. Shared by FirstCard::CreateFile and the writer.
//
// Synced (the writer above SyncLevel::kNone), the file's bytes are on the
// disk before its name is given, and the directory is synced after: a power
// cut then leaves the name with a whole header card or no name at all. The
// card classes create unsynced, with the calls they always made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "cardfile/FileAccess.h"

namespace cardfile {

// One diagnostic per field of the header card, in the order of the fields.
using HeaderDiagnostics = std::array<std::string_view, 6>;

// Writes the header card at the current position in one transfer, so that
// no moment shows a mix of an old and a new one; a process killed around it
// leaves one or the other. When the transfer fails and diagnostics are
// given, the fields that did not reach the file get theirs, as one write per
// field would have given them. Answers the bytes that reached the file.
std::uint16_t WriteHeaderCard(FileHandle handle, const HeaderCardRecord& record,
                              const HeaderDiagnostics* diagnostics);

// The header card of a new, empty card file.
inline constexpr HeaderCardRecord kEmptyCardFile{
    kHeaderCardSize, kHeaderCardSize, kHeaderCardSize, kHeaderCardSize, 0, 0};

enum class CreationEnd {
  kPublished,  // the name holds a complete, empty card file
  kNameTaken,  // the name existed, or could not be had at all; left alone
  kCut,        // the header card did not reach the disk whole: no name
};

struct CreationOutcome {
  CreationEnd end = CreationEnd::kNameTaken;
  // Open for reading and writing when kPublished (the caller closes it);
  // kNoHandle otherwise.
  FileHandle handle = kNoHandle;
  std::uint16_t status = 0;  // the layer's code of the failure that decided it
  int error = 0;             // and its errno value, when it came from the system
  // kPublished, synced: the errno value of the directory's sync, when it
  // failed; the name is there, but may not outlive a power cut.
  int sync_error = 0;
};

// Creates path, used as it is, as an empty card file. diagnostics, when
// given, are the header card's write diagnostics.
CreationOutcome CreateEmptyCardFile(const char* path, const HeaderDiagnostics* diagnostics,
                                    bool synced = false);

}  // namespace cardfile
