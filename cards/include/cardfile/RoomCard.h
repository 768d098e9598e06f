// A room: a card naming the room and the card file that holds its messages.
#pragma once

#include <array>
#include <memory>

#include "cardfile/CardHead.h"
#include "cardfile/Export.h"
#include "cardfile/FirstCard.h"
#include "cardfile/MsgCard.h"

namespace cardfile {

class CARDFILE_EXPORT RoomCard final : public CardHeader {
 public:
  static const ClassDescriptor kDescriptor;

  // Creates the message file's FirstCard first, then the work message.
  RoomCard();
  // Disposes of the FirstCard first, then the work message.
  ~RoomCard();

  // Appends the card at the tail of file and rewrites its header card.
  // IoStatus is 0 when the card is in the file, and otherwise says what kept
  // it out: the code OpenFileForAppend left (file.OpenStatus()) when the file
  // did not open or its lock was refused, 13 when the header card does not
  // describe the file, 39 when the card would end past the largest
  // position, or the code of the first write that failed.
  // REQUIRES: file was opened for the append.
  virtual void SaveSelf(FirstCard& file);
  // Loads the card at the current position; leaves the position behind it.
  virtual void LoadSelf(FileHandle handle);
  // Asks for the room's name and its message file's name.
  virtual void InputSelf();
  // Shows date and name on one line, the message file on the next.
  virtual void ShowSelf();
  // Creates the message file as an empty card file.
  virtual void CreateMsgFile();
  virtual bool NextRoom(FileHandle handle);
  virtual bool PrevRoom(FileHandle handle);
  // Shows every message of the message file, in the order appended.
  virtual void ListMessages();
  // Appends message to the message file.
  virtual void AddMessage(MessageCard& message);

  std::array<char, kNameSize> room_name{};
  std::array<char, kFileNameSize> file_name{};
  FilePos first_msg_ptr = 0;
  FilePos last_msg_ptr = 0;
  std::array<std::byte, kListSize> msg_list{};
  std::unique_ptr<MessageCard> workmsg;
  std::unique_ptr<FirstCard> msgfile;
};

inline constexpr std::uint32_t kRoomCardLength = kCardHeaderSize + kPlaceBodySize;

}  // namespace cardfile
