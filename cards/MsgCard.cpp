/*
 * Keeps one message as a 42-byte card, 21 bytes of card header and a text field of 21. RoomCard
 * drives it: AddMessage calls SaveSelf on a file just opened for the append, and ListMessages
 * hands its walk LoadSelf, ShowSelf and NextMessage, all on one work message.
 */
#include "cardfile/MsgCard.h"

#include "cardfile/Console.h"
#include "cards/PlaceBody.h"
#include "core/classes/FieldIo.h"
#include "core/classes/LayerAppend.h"

namespace cardfile {

const ClassDescriptor MessageCard::kDescriptor{&CardHeader::kDescriptor, sizeof(MessageCard),
                                               "MessageCard"};

namespace {

constexpr AppendRefusals kAppendRefusals{
    "MessageCard.SaveSelf Crashola #4!  Unable to lock the header card!",
    "MessageCard.SaveSelf Crashola #2!  Unable to append to a damaged card file!",
    "MessageCard.SaveSelf Crashola #3!  Unable to append past the largest file position!",
};

}  // namespace

MessageCard::MessageCard() {
  // The flag is a field of five bytes, so the NUL is part of it.
  startflag = {'M', 'S', 'G', ' ', '\0'};
  bodytext[0] = '\0';
  bodytext[1] = '\0';
}

void MessageCard::SaveSelf(FirstCard& file) {
  AppendCard(*this, file, kMessageBodySize, kAppendRefusals, [this](RecordWriter& out) {
    out.Text(bodytext, "MessageCard.SaveSelf Crashola #1!  Unable to save body text!");
  });
}

void MessageCard::LoadSelf(FileHandle handle) {
  RecordReader in(handle);
  std::uint16_t stored_size = 0;  // the body is read whole whatever it says
  AddHeaderFields(in, stored_size);
  in.Text(bodytext, "MessageHeader.LoadSelf Crashola #1!  Unable to load body text!");
  in.Receive();
  SetLoaded(in.bytes());
}

void MessageCard::InputSelf() {
  ReadLine(bodytext);
}

void MessageCard::ShowSelf() {
  ShowDate();
  // A text of 21 characters leaves no place for a NUL; the field's width is then its only end.
  WriteLine(WholeField(bodytext));
}

bool MessageCard::NextMessage(FileHandle handle) {
  return NextCard(handle);
}

bool MessageCard::PrevMessage(FileHandle handle) {
  return PrevCard(handle);
}

}  // namespace cardfile
