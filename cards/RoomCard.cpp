/*
 * Stores a room as a card with the same body layout as a floor's, but here file_name leads to a
 * file of messages. An append runs from SaveSelf into AppendCard, which calls back for the body; a
 * load adds header and body fields to one record, receives them and marks the card loaded.
 * CreateMsgFile, AddMessage and ListMessages use the name file_name holds at that moment, so
 * changing it in between leads them to another file.
 */
#include "cardfile/RoomCard.h"

#include "cardfile/Console.h"
#include "cards/PlaceBody.h"
#include "core/classes/CardWalk.h"
#include "core/classes/LayerAppend.h"

namespace cardfile {

const ClassDescriptor RoomCard::kDescriptor{&CardHeader::kDescriptor, sizeof(RoomCard), "RoomCard"};

namespace {

constexpr AppendRefusals kAppendRefusals{
    "RoomCard.SaveSelf Crashola #4!  Unable to lock the header card!",
    "RoomCard.SaveSelf Crashola #2!  Unable to append to a damaged card file!",
    "RoomCard.SaveSelf Crashola #3!  Unable to append past the largest file position!",
};

constexpr PlaceDiagnostics kSaveDiagnostics{
    "RoomCard.SaveSelf Crashola #1!  Unable to save room name!",
    "RoomCard.SaveSelf Crashola #1!  Unable to save file name!",
    "RoomCard.SaveSelf Crashola #1!  Unable to save first msg ptr!",
    "RoomCard.SaveSelf Crashola #1!  Unable to save last msg ptr!",
    "RoomCard.SaveSelf Crashola #1!  Unable to save msg list!",
};

constexpr PlaceDiagnostics kLoadDiagnostics{
    "RoomCard.LoadSelf Crashola #1!  Unable to load room name!",
    "RoomCard.LoadSelf Crashola #1!  Unable to load file name!",
    "RoomCard.LoadSelf Crashola #1!  Unable to load first msg ptr!",
    "RoomCard.LoadSelf Crashola #1!  Unable to load last msg ptr!",
    "RoomCard.LoadSelf Crashola #1!  Unable to load msg list!",
};

}  // namespace

RoomCard::RoomCard() {
  New(msgfile);
  New(workmsg);
}

RoomCard::~RoomCard() {
  Dispose(msgfile);
  Dispose(workmsg);
}

void RoomCard::SaveSelf(FirstCard& file) {
  // The body's size is passed ahead of the body because AppendCard needs the whole length, 21 +
  // 177 = 198, to test the largest position and lock the region before any field is added.
  AppendCard(*this, file, kPlaceBodySize, kAppendRefusals, [this](RecordWriter& out) {
    AddPlaceBody(out, {room_name, file_name, first_msg_ptr, last_msg_ptr, msg_list},
                 kSaveDiagnostics);
  });
}

void RoomCard::LoadSelf(FileHandle handle) {
  RecordReader in(handle);
  std::uint16_t stored_size = 0;  // the body is read whole whatever it says
  AddHeaderFields(in, stored_size);
  AddPlaceBody(in, {room_name, file_name, first_msg_ptr, last_msg_ptr, msg_list}, kLoadDiagnostics);
  // Receive has to follow the last field added, and SetLoaded takes the record's byte count only
  // after it.
  in.Receive();
  SetLoaded(in.bytes());
}

void RoomCard::InputSelf() {
  WriteText("Name of Room: ");
  ReadLine(room_name);
  EndLine();
  WriteText("Message Filename: ");
  ReadLine(file_name);
  EndLine();
}

void RoomCard::ShowSelf() {
  ShowDate();
  WriteText("Room: ");
  WriteLine(WholeField(room_name));
  WriteText("Message File: ");
  WriteLine(WholeField(file_name));
}

void RoomCard::CreateMsgFile() {
  msgfile->CreateFile(WholeField(file_name));
}

bool RoomCard::NextRoom(FileHandle handle) {
  return NextCard(handle);
}

bool RoomCard::PrevRoom(FileHandle handle) {
  return PrevCard(handle);
}

// FloorCard::ListRooms calls this on its work room once that is loaded and shown, so file_name is
// then the listed room's.
void RoomCard::ListMessages() {
  msgfile->OpenFileForReading(WholeField(file_name));
  WalkCards({*msgfile, *workmsg, kMessageCardLength,
             "RoomCard.ListMessages Crashola #1!  Unable to follow nxt_infile pointer!",
             [this](FileHandle handle) { workmsg->LoadSelf(handle); },
             [this] { workmsg->ShowSelf(); },
             [this](FileHandle handle) { return workmsg->NextMessage(handle); }});
  msgfile->CloseFile();
}

// Only the message file changes: this room's first_msg_ptr, last_msg_ptr and msg_list stay as they
// were.
void RoomCard::AddMessage(MessageCard& message) {
  msgfile->OpenFileForAppend(WholeField(file_name));
  message.SaveSelf(*msgfile);
  msgfile->CloseFile();
}

}  // namespace cardfile
