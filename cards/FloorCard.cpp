/*
 * Stores a floor as a 198-byte card, a 21-byte card header and a 177-byte body, and reaches the
 * floor's rooms through a second card file. SaveSelf and LoadSelf hand the same five members to
 * AddPlaceBody, so both directions share one layout. CreateRoomFile, ListRooms and AddRoom pass
 * roomfile the name that file_name holds, so InputSelf or LoadSelf has to come first unless the
 * default name is wanted.
 */
#include "cardfile/FloorCard.h"

#include <algorithm>

#include "cardfile/Console.h"
#include "cards/PlaceBody.h"
#include "core/classes/CardWalk.h"
#include "core/classes/LayerAppend.h"

namespace cardfile {

// The size is that of the object in memory, pointers included, not the card's 198 bytes in the
// file.
const ClassDescriptor FloorCard::kDescriptor{&CardHeader::kDescriptor, sizeof(FloorCard),
                                             "FloorCard"};

namespace {

// AppendCard tests the lock first, then the soundness of the file, then the largest position; it
// writes one of these texts at most and returns before the card is sent.
constexpr AppendRefusals kAppendRefusals{
    "FloorCard.SaveSelf Crashola #4!  Unable to lock the header card!",
    "FloorCard.SaveSelf Crashola #2!  Unable to append to a damaged card file!",
    "FloorCard.SaveSelf Crashola #3!  Unable to append past the largest file position!",
};

constexpr PlaceDiagnostics kSaveDiagnostics{
    "FloorCard.SaveSelf Crashola #1!  Unable to save room name!",
    "FloorCard.SaveSelf Crashola #1!  Unable to save file name!",
    "FloorCard.SaveSelf Crashola #1!  Unable to save first room ptr!",
    "FloorCard.SaveSelf Crashola #1!  Unable to save last room ptr!",
    "FloorCard.SaveSelf Crashola #1!  Unable to save room list!",
};

constexpr PlaceDiagnostics kLoadDiagnostics{
    "FloorCard.LoadSelf Crashola #1!  Unable to load room name!",
    "FloorCard.LoadSelf Crashola #1!  Unable to load file name!",
    "FloorCard.LoadSelf Crashola #1!  Unable to load first room ptr!",
    "FloorCard.LoadSelf Crashola #1!  Unable to load last room ptr!",
    "FloorCard.LoadSelf Crashola #1!  Unable to load room list!",
};

}  // namespace

FloorCard::FloorCard() {
  std::copy(kDefaultRoomFile.begin(), kDefaultRoomFile.end(), file_name.begin());
  // The default name fills indexes 0 to 11 of the 65, so its NUL goes to index 12.
  file_name[kDefaultRoomFile.size()] = '\0';
  New(roomfile);
  New(workroom);
}

FloorCard::~FloorCard() {
  Dispose(roomfile);
  Dispose(workroom);
}

void FloorCard::SaveSelf(FirstCard& file) {
  AppendCard(*this, file, kPlaceBodySize, kAppendRefusals, [this](RecordWriter& out) {
    AddPlaceBody(out, {floor_name, file_name, first_room_ptr, last_room_ptr, room_list},
                 kSaveDiagnostics);
  });
}

void FloorCard::LoadSelf(FileHandle handle) {
  RecordReader in(handle);
  std::uint16_t stored_size = 0;  // the body is read whole whatever it says
  AddHeaderFields(in, stored_size);
  AddPlaceBody(in, {floor_name, file_name, first_room_ptr, last_room_ptr, room_list},
               kLoadDiagnostics);
  in.Receive();
  SetLoaded(in.bytes());
}

void FloorCard::InputSelf() {
  WriteText("Name of Floor: ");
  ReadLine(floor_name);
  EndLine();
  WriteText("Room Filename: ");
  ReadLine(file_name);
  EndLine();
}

void FloorCard::ShowSelf() {
  ShowDate();
  WriteText("Floor: ");
  WriteLine(WholeField(floor_name));
  WriteText("Room File: ");
  WriteLine(WholeField(file_name));
}

void FloorCard::CreateRoomFile() {
  roomfile->CreateFile(WholeField(file_name));
}

bool FloorCard::NextFloor(FileHandle handle) {
  return NextCard(handle);
}

bool FloorCard::PrevFloor(FileHandle handle) {
  return PrevCard(handle);
}

void FloorCard::ListRooms() {
  roomfile->OpenFileForReading(WholeField(file_name));
  // One workroom serves all rooms in turn. It lists its messages through its own msgfile, so
  // roomfile stays open for the NextRoom that follows.
  WalkCards({*roomfile, *workroom, kRoomCardLength,
             "FloorCard.ListRooms Crashola #1!  Unable to follow nxt_infile pointer!",
             [this](FileHandle handle) { workroom->LoadSelf(handle); },
             [this] {
               workroom->ShowSelf();
               workroom->ListMessages();
             },
             [this](FileHandle handle) { return workroom->NextRoom(handle); }});
  roomfile->CloseFile();
}

// The open is not tested here: for a file that did not open, AppendCard skips its refusals and
// lets the failing transfers report it.
void FloorCard::AddRoom(RoomCard& room) {
  roomfile->OpenFileForAppend(WholeField(file_name));
  room.SaveSelf(*roomfile);
  roomfile->CloseFile();
}

}  // namespace cardfile
