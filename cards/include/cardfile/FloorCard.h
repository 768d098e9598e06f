// A floor: a card naming the floor and the card file that holds its rooms.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "cardfile/CardHead.h"
#include "cardfile/Export.h"
#include "cardfile/FirstCard.h"
#include "cardfile/RoomCard.h"

namespace cardfile {

// The room file of a new floor, in the current directory.
inline constexpr std::string_view kDefaultRoomFile = "flr-room.tst";

class CARDFILE_EXPORT FloorCard final : public CardHeader {
 public:
  static const ClassDescriptor kDescriptor;

  // Names the default room file, then creates the room file's FirstCard and
  // the work room.
  FloorCard();
  // Disposes of the FirstCard first, then the work room.
  ~FloorCard();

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
  // Asks for the floor's name and its room file's name.
  virtual void InputSelf();
  // Shows date and name on one line, the room file on the next.
  virtual void ShowSelf();
  // Creates the room file as an empty card file.
  virtual void CreateRoomFile();
  virtual bool NextFloor(FileHandle handle);
  virtual bool PrevFloor(FileHandle handle);
  // Shows every room of the room file, each followed by its messages.
  virtual void ListRooms();
  // Appends room to the room file.
  virtual void AddRoom(RoomCard& room);

  std::array<char, kNameSize> floor_name{};
  std::array<char, kFileNameSize> file_name{};
  FilePos first_room_ptr = 0;
  FilePos last_room_ptr = 0;
  std::array<std::byte, kListSize> room_list{};
  std::unique_ptr<RoomCard> workroom;
  std::unique_ptr<FirstCard> roomfile;
};

}  // namespace cardfile
