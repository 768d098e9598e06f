#include "cardfile/FirstCard.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "cardfile/Console.h"
#include "cardfile/InterruptibleWait.h"
#include "core/classes/FieldIo.h"
#include "core/descriptors/DescriptorIo.h"
#include "core/handles/FileAccessInternal.h"
#include "core/handles/IoStatus.h"
#include "core/write/CardAppend.h"
#include "core/write/CardCreation.h"

namespace cardfile {

const ClassDescriptor FirstCard::kDescriptor{nullptr, sizeof(FirstCard), "FirstCard"};

namespace {

constexpr std::uint16_t kHandleColumns = 5;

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

// The header card's transfers of RewriteHeaderCard, through the layer, with
// UpdateFirstCard's diagnostics.
struct HeaderCardPort {
  FileHandle handle = kNoHandle;
  bool restorable = false;  // the old header card is known
  std::uint16_t failure = 0;

  // In one transfer, so that no moment shows a mix of an old and a new one.
  std::size_t WriteHeaderCard(const HeaderCardRecord& record) {
    FilePos start = kHeaderCardStart;
    SeekHandle(handle, kFromStart, start);
    std::array<std::byte, kHeaderCardSize> bytes{};
    EncodeHeaderCard(record, bytes);
    std::uint16_t done = 0;
    WriteBytesPartly(handle, bytes, done);
    failure = IoStatus();
    if (failure != 0 || done != bytes.size()) DiagnoseHeaderCard(done, kUpdateDiagnostics);
    return done;
  }
  void RestoreHeaderCard(const HeaderCardRecord& before, std::size_t done) {
    if (!restorable) return;
    std::array<std::byte, kHeaderCardSize> bytes{};
    EncodeHeaderCard(before, bytes);
    FilePos start = kHeaderCardStart;
    SeekHandle(handle, kFromStart, start);
    std::uint16_t restored = 0;
    WriteBytesPartly(handle, std::span(bytes).first(done), restored);
  }
};

// The file's length under the header card's lock (LengthUnderLock), through
// the layer: on a local file from the end, as SeekHandle tells it, with
// IoStatus as the seek leaves it; on a shared file the server's. -1 when it
// cannot be had; false only when the file is shared and the server's length
// could not be had.
bool LengthOfLockedFile(FileHandle handle, LockKind lock, FilePos& length) {
  const auto from_the_end = [handle](std::int64_t& end) {
    FilePos at = 0;
    SeekHandle(handle, kFromEnd, at);
    end = at;
    return IoStatus() == 0 ? 0 : LastSystemError();
  };
  bool from_server = false;
  std::int64_t measured = 0;
  const int error =
      LengthUnderLock(handle, lock == LockKind::kExclusive, from_the_end, measured, from_server);
  if (!from_server) {
    length = static_cast<FilePos>(measured);
    return true;
  }
  if (error != 0 || measured > std::numeric_limits<FilePos>::max()) {
    Fail(error != 0 ? error : EOVERFLOW);
    length = -1;
    return error == 0;
  }
  length = static_cast<FilePos>(measured);
  Succeed();
  return true;
}

}  // namespace

void FirstCard::CreateFile(std::string_view name) {
  DosPath path{};
  MakeDosPath(name, path);
  const NewFile made =
      CreateEmptyCardFile(path.data(), &kCreateDiagnostics, std::numeric_limits<FileHandle>::max());

  FileDesc = made.fd >= 0 ? AdoptDescriptor(made.fd) : kNoHandle;
  open_ = false;
  WriteText("...     Name: ");
  WriteLine(name);
  WriteText("...File Desc: ");
  WriteSigned(FileDesc, kHandleColumns);
  WriteLine(" ");
  // What went wrong stays in IoStatus: the name taken (80), or the system's
  // refusal of the way that decided it.
  const std::uint16_t failed = made.error != 0 ? DosErrorFromErrno(made.error) : kDosGeneralFailure;
  if (FileDesc == kNoHandle) {
    WriteLine("File already exists!");
    SetIoStatus(failed);
    return;
  }
  if (made.end == NewFileEnd::kNamed) {
    HeadCard = kEmptyCardFile.HeadCard;
    HeadByte = kEmptyCardFile.HeadByte;
    TailCard = kEmptyCardFile.TailCard;
    TailByte = kEmptyCardFile.TailByte;
    FileType = kEmptyCardFile.FileType;
    MaxSize = kEmptyCardFile.MaxSize;
  }
  CloseHandle(FileDesc);
  if (made.end != NewFileEnd::kNamed) SetIoStatus(failed);
}

void FirstCard::Open(std::string_view name, LockKind lock, bool read_only) {
  CloseFile();
  open_status_ = 0;
  OpenCardHandle(FileDesc, name, read_only ? kOpenRead : kOpenReadWrite);
  // A file that may not be written is read all the same.
  if (FileDesc == kNoHandle && lock == LockKind::kShared && IoStatus() == kDosAccessDenied) {
    OpenCardHandle(FileDesc, name, kOpenRead);
  }
  const std::uint16_t open_status = IoStatus();
  open_ = FileDesc != kNoHandle;
  header_loaded_ = false;
  sound_ = false;
  lock_refused_ = false;
  if (!open_) WriteDiagnostic("FirstCard.OpenFile Crashola #1!  Unable to open file!");

  const FileHandle handle = Handle();
  FilePos length = 0;
  std::uint16_t lock_status = 0;
  if (open_) {
    {
      // Nothing has been written yet, so an interrupt may end the wait.
      const InterruptibleWait wait;
      WaitLockRegion(handle, kHeaderCardStart, kHeaderCardSize, lock);
    }
    // A listing goes on without the lock; an append must not.
    lock_status = IoStatus();
    lock_refused_ = lock == LockKind::kExclusive && lock_status != 0;
    // Under the lock, so that the length and the header card agree. Where
    // another machine's client may have changed the file, an append that
    // cannot have the server's view of it would start from this client's
    // alone: it is refused as one without the lock.
    if (!LengthOfLockedFile(handle, lock, length) && lock == LockKind::kExclusive &&
        !lock_refused_) {
      lock_refused_ = true;
      lock_status = IoStatus();
    }
  }
  FilePos start = kHeaderCardStart;
  SeekHandle(handle, kFromStart, start);
  RecordReader in(handle);
  in.Pos(HeadCard, "FirstCard.OpenFile Crashola #1!  Unable to load HeadCard pointer!");
  in.Pos(HeadByte, "FirstCard.OpenFile Crashola #2!  Unable to load HeadByte pointer!");
  in.Pos(TailCard, "FirstCard.OpenFile Crashola #3!  Unable to load TailCard pointer!");
  in.Pos(TailByte, "FirstCard.OpenFile Crashola #4!  Unable to load TailByte pointer!");
  in.U8(FileType, "FirstCard.OpenFile Crashola #5!  Unable to load FileType!");
  in.Pos(MaxSize, "FirstCard.OpenFile Crashola #6!  Unable to load MaxSize!");
  in.Receive();
  const std::uint16_t read_status = IoStatus();
  if (!open_) {
    if (lock == LockKind::kExclusive) {
      open_status_ = open_status != 0 ? open_status : kDosGeneralFailure;
      SetIoStatus(open_status_);
    }
    return;
  }
  header_loaded_ = in.bytes() == static_cast<std::uint32_t>(kHeaderCardSize);
  sound_ = header_loaded_ && DescribesCardFile(Fields(), length);
  if (header_loaded_) on_disk_ = Fields();
  // A reader needs the lock only while the header card is read: every card
  // below the TailByte just read is complete.
  if (lock == LockKind::kShared) {
    UnlockRegion(handle, kHeaderCardStart, kHeaderCardSize);
    return;
  }
  // An append needs all three: the lock, the header card, a sound file.
  if (lock_refused_) {
    open_status_ = lock_status;
  } else if (read_status != 0) {
    open_status_ = read_status;
  } else if (!sound_) {
    open_status_ = kDosInvalidData;
  } else {
    open_status_ = 0;
  }
  SetIoStatus(open_status_);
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
  // The part that reached the file goes back to what it was, so the header
  // card still describes the file as it was before: the card just written
  // lies past TailByte, where the next append takes it over.
  HeaderCardPort port{Handle(), header_loaded_};
  if (RewriteHeaderCard(port, on_disk_, Fields())) {
    on_disk_ = Fields();
    return;
  }
  SetIoStatus(port.failure != 0 ? port.failure : kDosGeneralFailure);
}

FilePos FirstCard::GetTailByte() {
  return TailByte;
}

}  // namespace cardfile
