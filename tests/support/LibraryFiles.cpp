/*
 * Builds a room file and two message files by driving the card classes through one reused
 * RoomCard, noting the stamps on the way.
 */
#include "tests/support/LibraryFiles.h"

#include "cardfile/FirstCard.h"
#include "cardfile/MsgCard.h"
#include "cardfile/RoomCard.h"
#include "tests/support/TextFields.h"

namespace cardfile::testsupport {

TwoRoomFiles WriteTwoRoomFiles(const std::string& prefix) {
  TwoRoomFiles files{prefix + "rooms.tst", prefix + "kitchen.tst", prefix + "hall.tst", {}, {}};
  FirstCard file;
  file.CreateFile(files.rooms);
  RoomCard room;
  SetTextKeepingTail(room.room_name, "Kitchen");
  SetTextKeepingTail(room.file_name, files.kitchen);
  room.CreateMsgFile();
  file.OpenFileForAppend(files.rooms);
  room.SaveSelf(file);
  file.CloseFile();
  // Copied now, because the same object becomes Hall below.
  files.room_stamps.push_back(room.datestamp);

  MessageCard message;
  SetTextKeepingTail(message.bodytext, "Kettle is on");
  room.AddMessage(message);
  files.message_stamps.push_back(message.datestamp);
  // "Back" fills indexes 0 to 3 and its NUL replaces the 'l' at 4.
  SetTextKeepingTail(message.bodytext, "Back");
  room.AddMessage(message);
  files.message_stamps.push_back(message.datestamp);

  // Kitchen's messages must be added before this point, while room still stands for Kitchen.
  SetTextKeepingTail(room.room_name, "Hall");
  SetTextKeepingTail(room.file_name, files.hall);
  room.CreateMsgFile();
  file.OpenFileForAppend(files.rooms);
  room.SaveSelf(file);
  file.CloseFile();
  files.room_stamps.push_back(room.datestamp);
  return files;
}

}  // namespace cardfile::testsupport
