#include "cardfile/FirstCard.h"

#include <array>
#include <cstring>

#include "cardfile/Console.h"
#include "core/FieldIo.h"
#include "core/FileAccessInternal.h"

namespace cardfile {

const ClassDescriptor FirstCard::kDescriptor{nullptr, sizeof(FirstCard), "FirstCard"};

namespace {

constexpr std::uint8_t kNewFileType = 0;
constexpr std::int32_t kNewMaxSize = 0;
constexpr std::uint16_t kHandleColumns = 5;

// The directory part of a DOS path, '/' included, as CreateTempHandle wants it.
void DirectoryOf(const DosPath& path, std::array<char, kTempPathSize>& dir) {
  const char* end = std::strrchr(path.data(), '/');
  const std::size_t length = end == nullptr ? 0 : static_cast<std::size_t>(end - path.data()) + 1;
  std::memcpy(dir.data(), path.data(), length);
  dir[length] = '\0';
}

}  // namespace

void FirstCard::CreateFile(std::string_view name) {
  DosPath path{};
  MakeDosPath(name, path);
  std::array<char, kTempPathSize> temp{};
  DirectoryOf(path, temp);

  FileHandle handle = kNoHandle;
  CreateTempHandle(handle, temp);
  bool published = false;
  if (handle != kNoHandle) {
    FieldWriter out(handle);
    out.Pos(kHeaderCardSize,
            "FirstCard.CreateFile Crashola #1!  Unable to write headcard pointer!");
    out.Pos(kHeaderCardSize,
            "FirstCard.CreateFile Crashola #2!  Unable to write headbyte pointer!");
    out.Pos(kHeaderCardSize,
            "FirstCard.CreateFile Crashola #3!  Unable to write tailcard pointer!");
    out.Pos(kHeaderCardSize,
            "FirstCard.CreateFile Crashola #4!  Unable to write tailbyte pointer!");
    out.U8(kNewFileType, "FirstCard.CreateFile Crashola #5!  Unable to write filetype!");
    out.Pos(kNewMaxSize, "FirstCard.CreateFile Crashola #6!  Unable to load maxsize!");
    // Only a complete header card gets the name.
    if (out.whole()) {
      LinkFile(temp.data(), name);
      published = IoStatus() == 0;
    }
    DeletePath(temp.data());
    if (!published && out.whole()) {
      CloseHandle(handle);
      handle = kNoHandle;
    }
  }

  FileDesc = handle;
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
  if (published) {
    HeadCard = kHeaderCardSize;
    HeadByte = HeadCard;
    TailCard = HeadCard;
    TailByte = HeadCard;
    FileType = kNewFileType;
    MaxSize = kNewMaxSize;
  }
  CloseHandle(handle);
}

void FirstCard::Open(std::string_view name, LockKind lock) {
  CloseFile();
  OpenHandle(FileDesc, name, kOpenReadWrite);
  open_ = FileDesc != kNoHandle;
  header_loaded_ = false;
  sound_ = false;
  if (!open_) WriteDiagnostic("FirstCard.OpenFile Crashola #1!  Unable to open file!");

  const FileHandle handle = Handle();
  FilePos length = 0;
  if (open_) {
    WaitLockRegion(handle, kHeaderCardStart, kHeaderCardSize, lock);
    SeekHandle(handle, kFromEnd, length);
  }
  FilePos start = kHeaderCardStart;
  SeekHandle(handle, kFromStart, start);
  FieldReader in(handle);
  in.Pos(HeadCard, "FirstCard.OpenFile Crashola #1!  Unable to load HeadCard pointer!");
  in.Pos(HeadByte, "FirstCard.OpenFile Crashola #2!  Unable to load HeadByte pointer!");
  in.Pos(TailCard, "FirstCard.OpenFile Crashola #3!  Unable to load TailCard pointer!");
  in.Pos(TailByte, "FirstCard.OpenFile Crashola #4!  Unable to load TailByte pointer!");
  in.U8(FileType, "FirstCard.OpenFile Crashola #5!  Unable to load FileType!");
  in.Pos(MaxSize, "FirstCard.OpenFile Crashola #6!  Unable to load MaxSize!");
  if (!open_) return;
  header_loaded_ = in.bytes() == static_cast<std::uint32_t>(kHeaderCardSize);
  sound_ = header_loaded_ && DescribesCardFile(Fields(), length);
  // A reader needs the lock only while the header card is read: every card
  // below the TailByte just read is complete.
  if (lock == LockKind::kShared) UnlockRegion(handle, kHeaderCardStart, kHeaderCardSize);
}

void FirstCard::OpenFile(std::string_view name) {
  Open(name, LockKind::kShared);
}

void FirstCard::OpenFileForAppend(std::string_view name) {
  Open(name, LockKind::kExclusive);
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
  FieldWriter out(handle);
  out.Pos(HeadCard, "FirstCard.UpdateFirstCard Crashola #1!  Unable to write HeadCard pointer!");
  out.Pos(HeadByte, "FirstCard.UpdateFirstCard Crashola #2!  Unable to write HeadByte pointer!");
  out.Pos(TailCard, "FirstCard.UpdateFirstCard Crashola #3!  Unable to write TailCard pointer!");
  out.Pos(TailByte, "FirstCard.UpdateFirstCard Crashola #4!  Unable to write TailByte pointer!");
  out.U8(FileType, "FirstCard.UpdateFirstCard Crashola #5!  Unable to write FileType!");
  out.Pos(MaxSize, "FirstCard.UpdateFirstCard Crashola #6!  Unable to write MaxSize!");
}

FilePos FirstCard::GetTailByte() {
  return TailByte;
}

}  // namespace cardfile
