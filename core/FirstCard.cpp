#include "cardfile/FirstCard.h"

#include <array>
#include <cstring>

#include "cardfile/Console.h"
#include "cardfile/InterruptibleWait.h"
#include "core/FieldIo.h"
#include "core/FileAccessInternal.h"

namespace cardfile {

const ClassDescriptor FirstCard::kDescriptor{nullptr, sizeof(FirstCard), "FirstCard"};

namespace {

constexpr std::uint8_t kNewFileType = 0;
constexpr std::int32_t kNewMaxSize = 0;
constexpr std::uint16_t kHandleColumns = 5;

constexpr HeaderCardRecord kEmptyFile{kHeaderCardSize, kHeaderCardSize, kHeaderCardSize,
                                      kHeaderCardSize, kNewFileType,    kNewMaxSize};

// One diagnostic per field of the header card, in the order of the fields.
using HeaderDiagnostics = std::array<std::string_view, 6>;

constexpr HeaderDiagnostics kCreateDiagnostics{
    "FirstCard.CreateFile Crashola #1!  Unable to write headcard pointer!",
    "FirstCard.CreateFile Crashola #2!  Unable to write headbyte pointer!",
    "FirstCard.CreateFile Crashola #3!  Unable to write tailcard pointer!",
    "FirstCard.CreateFile Crashola #4!  Unable to write tailbyte pointer!",
    "FirstCard.CreateFile Crashola #5!  Unable to write filetype!",
    "FirstCard.CreateFile Crashola #6!  Unable to load maxsize!",
};

constexpr HeaderDiagnostics kUpdateDiagnostics{
    "FirstCard.UpdateFirstCard Crashola #1!  Unable to write HeadCard pointer!",
    "FirstCard.UpdateFirstCard Crashola #2!  Unable to write HeadByte pointer!",
    "FirstCard.UpdateFirstCard Crashola #3!  Unable to write TailCard pointer!",
    "FirstCard.UpdateFirstCard Crashola #4!  Unable to write TailByte pointer!",
    "FirstCard.UpdateFirstCard Crashola #5!  Unable to write FileType!",
    "FirstCard.UpdateFirstCard Crashola #6!  Unable to write MaxSize!",
};

// Where each field of the header card ends.
constexpr std::array<std::size_t, 6> kFieldEnds{kHeadByteOffset, kTailCardOffset, kTailByteOffset,
                                                kFileTypeOffset, kMaxSizeOffset,  kHeaderCardSize};

// Writes the header card at the current position in one transfer, so that
// no moment shows a mix of an old and a new one; a process killed around it
// leaves one or the other. When the transfer fails, the fields that did not
// reach the file get their diagnostics, as one write per field would have
// given them. Answers the bytes that reached the file.
std::uint16_t WriteHeaderCard(FileHandle handle, const HeaderCardRecord& record,
                              const HeaderDiagnostics& diagnostics) {
  std::array<std::byte, kHeaderCardSize> bytes{};
  EncodeHeaderCard(record, bytes);
  std::uint16_t done = 0;
  WriteBytesPartly(handle, bytes, done);
  if (IoStatus() == 0 && done == bytes.size()) return done;
  for (std::size_t field = 0; field < kFieldEnds.size(); ++field) {
    if (kFieldEnds[field] > done) WriteDiagnostic(diagnostics[field]);
  }
  return done;
}

// The directory part of a DOS path, '/' included, as CreateTempHandle wants it.
void DirectoryOf(const DosPath& path, std::array<char, kTempPathSize>& dir) {
  const char* end = std::strrchr(path.data(), '/');
  const std::size_t length = end == nullptr ? 0 : static_cast<std::size_t>(end - path.data()) + 1;
  std::memcpy(dir.data(), path.data(), length);
  dir[length] = '\0';
}

// How one way of creating a card file ended.
enum class Made {
  kPublished,     // the name holds a complete, empty card file
  kNameTaken,     // the name existed (or could not be had) and is left alone
  kCut,           // the header card did not reach the disk whole: no name
  kLinksRefused,  // the file system has no hard links: create in place
  kTryNext,       // this way is not open here: the next one may be
};

struct Creation {
  FileHandle handle = kNoHandle;
  Made made = Made::kTryNext;
};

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

// A file without a name gets the header card, then the name: nothing is left
// behind by a process killed on the way.
Creation CreateUnnamed(const std::array<char, kTempPathSize>& dir, std::string_view name) {
  Creation made;
  CreateUnnamedHandle(made.handle, dir.data());
  if (made.handle == kNoHandle) return made;
  if (WriteHeaderCard(made.handle, kEmptyFile, kCreateDiagnostics) != kHeaderCardSize) {
    made.made = Made::kCut;
    return made;
  }
  made.made = AfterLink(LinkHandle(made.handle, name), Made::kTryNext);
  return made;
}

// Where the file system has no files without a name: a hidden temporary name
// in the same directory, linked to the name, then removed. A process killed
// between the two leaves the temporary name as a second name of the file.
Creation CreateNamedTemp(std::array<char, kTempPathSize>& temp, std::string_view name) {
  Creation made;
  CreateTempHandle(made.handle, temp);
  if (made.handle == kNoHandle) {
    made.made = Made::kNameTaken;
    return made;
  }
  if (WriteHeaderCard(made.handle, kEmptyFile, kCreateDiagnostics) != kHeaderCardSize) {
    made.made = Made::kCut;
  } else {
    made.made = AfterLink(LinkFile(temp.data(), name), Made::kNameTaken);
  }
  DeletePath(temp.data());
  return made;
}

// Where the file system refuses hard links: an exclusive create of the name
// itself, and the header card at once. A file whose header card did not
// reach the disk whole loses its name again.
Creation CreateInPlace(std::string_view name) {
  Creation made;
  CreateNewHandle(made.handle, name);
  if (made.handle == kNoHandle) {
    made.made = Made::kNameTaken;
    return made;
  }
  if (WriteHeaderCard(made.handle, kEmptyFile, kCreateDiagnostics) != kHeaderCardSize) {
    DeleteFile(name);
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

void FirstCard::CreateFile(std::string_view name) {
  DosPath path{};
  MakeDosPath(name, path);
  std::array<char, kTempPathSize> temp{};
  DirectoryOf(path, temp);

  Creation made = CreateUnnamed(temp, name);
  if (made.made == Made::kTryNext) {
    Abandon(made);
    made = CreateNamedTemp(temp, name);
  }
  if (made.made == Made::kLinksRefused) {
    Abandon(made);
    made = CreateInPlace(name);
  }
  if (made.made == Made::kNameTaken) Abandon(made);

  FileDesc = made.handle;
  open_ = false;
  WriteText("...     Name: ");
  WriteLine(name);
  WriteText("...File Desc: ");
  WriteSigned(FileDesc, kHandleColumns);
  WriteLine(" ");
  if (FileDesc == kNoHandle) {
    WriteLine("File already exists!");
    return;
  }
  if (made.made == Made::kPublished) {
    HeadCard = kEmptyFile.HeadCard;
    HeadByte = kEmptyFile.HeadByte;
    TailCard = kEmptyFile.TailCard;
    TailByte = kEmptyFile.TailByte;
    FileType = kEmptyFile.FileType;
    MaxSize = kEmptyFile.MaxSize;
  }
  CloseHandle(made.handle);
}

void FirstCard::Open(std::string_view name, LockKind lock, bool read_only) {
  CloseFile();
  OpenCardHandle(FileDesc, name, read_only ? kOpenRead : kOpenReadWrite);
  // A file that may not be written is read all the same.
  if (FileDesc == kNoHandle && lock == LockKind::kShared && IoStatus() == kDosAccessDenied) {
    OpenCardHandle(FileDesc, name, kOpenRead);
  }
  open_ = FileDesc != kNoHandle;
  header_loaded_ = false;
  sound_ = false;
  lock_refused_ = false;
  if (!open_) WriteDiagnostic("FirstCard.OpenFile Crashola #1!  Unable to open file!");

  const FileHandle handle = Handle();
  FilePos length = 0;
  if (open_) {
    {
      // Nothing has been written yet, so an interrupt may end the wait.
      const InterruptibleWait wait;
      WaitLockRegion(handle, kHeaderCardStart, kHeaderCardSize, lock);
    }
    // A listing goes on without the lock; an append must not.
    lock_refused_ = lock == LockKind::kExclusive && IoStatus() != 0;
    // Under the lock, so that the length and the header card agree.
    SeekHandle(handle, kFromEnd, length);
  }
  FilePos start = kHeaderCardStart;
  SeekHandle(handle, kFromStart, start);
  RecordReader in(handle);
  in.ExpectAt(kHeadCardOffset);
  in.Pos(HeadCard, "FirstCard.OpenFile Crashola #1!  Unable to load HeadCard pointer!");
  in.ExpectAt(kHeadByteOffset);
  in.Pos(HeadByte, "FirstCard.OpenFile Crashola #2!  Unable to load HeadByte pointer!");
  in.ExpectAt(kTailCardOffset);
  in.Pos(TailCard, "FirstCard.OpenFile Crashola #3!  Unable to load TailCard pointer!");
  in.ExpectAt(kTailByteOffset);
  in.Pos(TailByte, "FirstCard.OpenFile Crashola #4!  Unable to load TailByte pointer!");
  in.ExpectAt(kFileTypeOffset);
  in.U8(FileType, "FirstCard.OpenFile Crashola #5!  Unable to load FileType!");
  in.ExpectAt(kMaxSizeOffset);
  in.Pos(MaxSize, "FirstCard.OpenFile Crashola #6!  Unable to load MaxSize!");
  in.ExpectAt(kHeaderCardSize);
  in.Receive();
  if (!open_) return;
  header_loaded_ = in.bytes() == static_cast<std::uint32_t>(kHeaderCardSize);
  sound_ = header_loaded_ && DescribesCardFile(Fields(), length);
  if (header_loaded_) on_disk_ = Fields();
  // A reader needs the lock only while the header card is read: every card
  // below the TailByte just read is complete.
  if (lock == LockKind::kShared) UnlockRegion(handle, kHeaderCardStart, kHeaderCardSize);
}

void FirstCard::OpenFile(std::string_view name) {
  Open(name, LockKind::kShared, false);
}

void FirstCard::OpenFileForReading(std::string_view name) {
  Open(name, LockKind::kShared, true);
}

void FirstCard::OpenFileForAppend(std::string_view name) {
  Open(name, LockKind::kExclusive, false);
}

void FirstCard::CloseFile() {
  if (!open_) return;
  // Closing the open file also releases the header card's lock.
  CloseHandle(FileDesc);
  open_ = false;
}

void FirstCard::UpdateFirstCard() {
  const FileHandle handle = Handle();
  FilePos start = kHeaderCardStart;
  SeekHandle(handle, kFromStart, start);
  const std::uint16_t done = WriteHeaderCard(handle, Fields(), kUpdateDiagnostics);
  if (done == kHeaderCardSize) {
    on_disk_ = Fields();
    return;
  }
  // The part that reached the file goes back to what it was, so the header
  // card still describes the file as it was before: the card just written
  // lies past TailByte, where the next append takes it over.
  if (done == 0 || !header_loaded_) return;
  std::array<std::byte, kHeaderCardSize> before{};
  EncodeHeaderCard(on_disk_, before);
  start = kHeaderCardStart;
  SeekHandle(handle, kFromStart, start);
  std::uint16_t restored = 0;
  WriteBytesPartly(handle, std::span(before).first(done), restored);
}

FilePos FirstCard::GetTailByte() {
  return TailByte;
}

}  // namespace cardfile
