#include "core/write/CardCreation.h"

#include <cstring>

#include "cardfile/Console.h"
#include "core/descriptors/Barriers.h"
#include "core/handles/FileAccessInternal.h"

namespace cardfile {
namespace {

// Where each field of the header card ends.
constexpr std::array<std::size_t, 6> kFieldEnds{kHeadByteOffset, kTailCardOffset, kTailByteOffset,
                                                kFileTypeOffset, kMaxSizeOffset,  kHeaderCardSize};

// The directory part of path, '/' included, as CreateTempHandle wants it;
// false when it does not fit.
bool DirectoryOf(const char* path, std::array<char, kTempPathSize>& dir) {
  const char* end = std::strrchr(path, '/');
  const std::size_t length = end == nullptr ? 0 : static_cast<std::size_t>(end - path) + 1;
  if (length >= dir.size()) return false;
  std::memcpy(dir.data(), path, length);
  dir[length] = '\0';
  return true;
}

// How one way of creating a card file ended.
enum class Made {
  kPublished,
  kNameTaken,
  kCut,
  kLinksRefused,  // the file system has no hard links: create in place
  kTryNext,       // this way is not open here: the next one may be
};

struct Creation {
  FileHandle handle = kNoHandle;
  Made made = Made::kTryNext;
  std::uint16_t status = 0;
  int error = 0;
};

// Keeps the code of the failure that decides how the creation ends.
void Note(Creation& made) {
  made.status = IoStatus();
  made.error = LastSystemError();
}

Made AfterLink(LinkResult linked, Made otherwise) {
  switch (linked) {
    case LinkResult::kLinked:
      return Made::kPublished;
    case LinkResult::kNameTaken:
      return Made::kNameTaken;
    case LinkResult::kLinksRefused:
      return Made::kLinksRefused;
    case LinkResult::kFailed:
      break;
  }
  return otherwise;
}

// The header card in the file, and, synced, on the disk: the name may come.
bool HeaderCardWritten(Creation& made, const HeaderDiagnostics* diagnostics, bool synced) {
  if (WriteHeaderCard(made.handle, kEmptyCardFile, diagnostics) != kHeaderCardSize) {
    Note(made);
    return false;
  }
  if (!synced) return true;
  if (const int error = SyncFile(made.handle)) {
    made.status = DosErrorFromErrno(error);
    made.error = error;
    return false;
  }
  return true;
}

// A file without a name gets the header card, then the name: nothing is left
// behind by a process killed on the way.
Creation CreateUnnamed(const std::array<char, kTempPathSize>& dir, const char* path,
                       const HeaderDiagnostics* diagnostics, bool synced) {
  Creation made;
  CreateUnnamedHandle(made.handle, dir.data());
  if (made.handle == kNoHandle) return made;
  if (!HeaderCardWritten(made, diagnostics, synced)) {
    made.made = Made::kCut;
    return made;
  }
  made.made = AfterLink(LinkHandle(made.handle, path), Made::kTryNext);
  if (made.made != Made::kPublished) Note(made);
  return made;
}

// Where the file system has no files without a name: a hidden temporary name
// in the same directory, linked to the name, then removed. A process killed
// between the two leaves the temporary name as a second name of the file.
Creation CreateNamedTemp(std::array<char, kTempPathSize>& temp, const char* path,
                         const HeaderDiagnostics* diagnostics, bool synced) {
  Creation made;
  CreateTempHandle(made.handle, temp);
  if (made.handle == kNoHandle) {
    Note(made);
    made.made = Made::kNameTaken;
    return made;
  }
  if (!HeaderCardWritten(made, diagnostics, synced)) {
    made.made = Made::kCut;
  } else {
    made.made = AfterLink(LinkFile(temp.data(), path), Made::kNameTaken);
    if (made.made != Made::kPublished) Note(made);
  }
  DeletePath(temp.data());
  return made;
}

// Where the file system refuses hard links: an exclusive create of the name
// itself, and the header card at once. A file whose header card did not
// reach the disk whole loses its name again.
Creation CreateInPlace(const char* path, const HeaderDiagnostics* diagnostics, bool synced) {
  Creation made;
  CreateNewPath(made.handle, path);
  if (made.handle == kNoHandle) {
    Note(made);
    made.made = Made::kNameTaken;
    return made;
  }
  if (!HeaderCardWritten(made, diagnostics, synced)) {
    DeletePath(path);
    made.made = Made::kCut;
    return made;
  }
  made.made = Made::kPublished;
  return made;
}

void Abandon(Creation& made) {
  if (made.handle != kNoHandle) CloseHandle(made.handle);
  made.handle = kNoHandle;
}

}  // namespace

std::uint16_t WriteHeaderCard(FileHandle handle, const HeaderCardRecord& record,
                              const HeaderDiagnostics* diagnostics) {
  std::array<std::byte, kHeaderCardSize> bytes{};
  EncodeHeaderCard(record, bytes);
  std::uint16_t done = 0;
  WriteBytesPartly(handle, bytes, done);
  if (IoStatus() == 0 && done == bytes.size()) return done;
  if (diagnostics == nullptr) return done;
  for (std::size_t field = 0; field < kFieldEnds.size(); ++field) {
    if (kFieldEnds[field] > done) WriteDiagnostic((*diagnostics)[field]);
  }
  return done;
}

CreationOutcome CreateEmptyCardFile(const char* path, const HeaderDiagnostics* diagnostics,
                                    bool synced) {
  std::array<char, kTempPathSize> temp{};
  Creation made;
  if (!DirectoryOf(path, temp)) {
    made.made = Made::kNameTaken;
    made.status = kDosPathNotFound;
    made.error = 0;
  } else {
    made = CreateUnnamed(temp, path, diagnostics, synced);
    if (made.made == Made::kTryNext) {
      Abandon(made);
      made = CreateNamedTemp(temp, path, diagnostics, synced);
    }
    if (made.made == Made::kLinksRefused) {
      Abandon(made);
      made = CreateInPlace(path, diagnostics, synced);
    }
  }
  CreationOutcome outcome;
  outcome.status = made.status;
  outcome.error = made.error;
  switch (made.made) {
    case Made::kPublished:
      outcome.end = CreationEnd::kPublished;
      outcome.handle = made.handle;
      outcome.status = 0;
      outcome.error = 0;
      // The name, made in the directory, outlives a power cut once the
      // directory is on the disk.
      if (synced) outcome.sync_error = SyncDirectoryOf(path);
      return outcome;
    case Made::kCut:
      // The handle is the caller's to report and close.
      outcome.end = CreationEnd::kCut;
      outcome.handle = made.handle;
      return outcome;
    default:
      Abandon(made);
      outcome.end = CreationEnd::kNameTaken;
      return outcome;
  }
}

}  // namespace cardfile
