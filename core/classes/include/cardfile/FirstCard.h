// The header card: the 21 bytes at the start of every card file (HeadCard,
// HeadByte, TailCard, TailByte, FileType, MaxSize), held in memory with the
// handle of the open file. Not to be confused with the card header, the 21
// bytes that begin every card (CardHead.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "cardfile/CardFormat.h"
#include "cardfile/Export.h"
#include "cardfile/FileAccess.h"
#include "cardfile/Objects.h"

namespace cardfile {

class CARDFILE_EXPORT FirstCard final {
 public:
  static const ClassDescriptor kDescriptor;

  FirstCard() = default;
  FirstCard(const FirstCard&) = delete;
  FirstCard& operator=(const FirstCard&) = delete;

  // Creates a card file holding an empty header card, reports name and
  // handle on the console, and closes it. Refuses ("File already exists!") a
  // name that exists. Another process never sees the file half-made: it gets
  // its name only once its header card is complete. IoStatus is 0 when the
  // file was made; otherwise 80 for a name that exists, or the code of the
  // system's refusal (3, 5, 39, ...; 31 when it had none).
  virtual void CreateFile(std::string_view name);
  // Opens the file for reading and writing (for reading only when it may not
  // be written) and loads the header card under a shared lock. Only a regular
  // file: anything else fails as a missing file does. The file stays open; a
  // failure is reported and the fields keep what they held.
  virtual void OpenFile(std::string_view name);
  // Closes the file if it is open. Never closes a descriptor twice.
  virtual void CloseFile();
  // Rewrites the header card at offset 0 in one transfer; leaves the position
  // at 21. A transfer that fails part of the way is undone, so the file keeps
  // the header card it had, and IoStatus keeps the failure's code.
  virtual void UpdateFirstCard();
  virtual FilePos GetTailByte();

  // Opens the file as OpenFile does, but for reading only, whether or not
  // it may be written: a listing only reads, and a room card may name any
  // file at all.
  void OpenFileForReading(std::string_view name);
  // Opens the file as OpenFile does, but takes the header card's exclusive
  // lock, waiting for it, before loading it, and keeps it until CloseFile, so
  // that appends by several processes take turns. The interrupt key ends the
  // wait, and the program. Only a file open for reading and writing.
  // IoStatus is 0 when the file is open, locked and sound; otherwise the
  // open's own refusal (2 for a missing name or one that is no regular file,
  // 5 for access denied, ...), the lock's (33, or the system's reason), a
  // failed read of the header card, or 13 when the header card was not read
  // whole or does not describe the file.
  void OpenFileForAppend(std::string_view name);
  // The code OpenFileForAppend left in IoStatus; 0 after any other open.
  std::uint16_t OpenStatus() const { return open_status_; }

  bool IsOpen() const { return open_; }
  // FileDesc while the file is open; kNoHandle otherwise, so nothing is
  // transferred through a descriptor that was closed.
  FileHandle Handle() const { return open_ ? FileDesc : kNoHandle; }
  // The header card was read whole by the last open.
  bool HeaderLoaded() const { return open_ && header_loaded_; }
  // The header card was read whole and describes the file, so an append
  // cannot damage it.
  bool HoldsSoundFile() const { return HeaderLoaded() && sound_; }
  // OpenFileForAppend opened the file but could not take the header card's
  // lock, so an append would not have the file to itself.
  bool LockRefused() const { return open_ && lock_refused_; }
  // The header card's fields as one record.
  HeaderCardRecord Fields() const {
    return {HeadCard, HeadByte, TailCard, TailByte, FileType, MaxSize};
  }

  FilePos HeadCard = 0;
  FilePos HeadByte = 0;
  FilePos TailCard = 0;
  FilePos TailByte = 0;
  std::uint8_t FileType = 0;
  std::int32_t MaxSize = 0;
  FileHandle FileDesc = kNoHandle;

 private:
  void Open(std::string_view name, LockKind lock, bool read_only);

  bool open_ = false;
  bool header_loaded_ = false;
  bool sound_ = false;
  bool lock_refused_ = false;
  std::uint16_t open_status_ = 0;
  // The header card as the file holds it: as loaded, or as last rewritten.
  HeaderCardRecord on_disk_{};
};

}  // namespace cardfile
