// The test driver: builds a floor of three rooms with three messages each
// from console input, then lists it.
#include <memory>

#include "cardfile/Console.h"
#include "cardfile/FirstCard.h"
#include "cardfile/FloorCard.h"
#include "cardfile/Frame.h"
#include "cardfile/MsgCard.h"
#include "cardfile/Objects.h"
#include "cardfile/RoomCard.h"

namespace {

constexpr int kRooms = 3;
constexpr int kMessagesPerRoom = 3;

}  // namespace

int main() {
  using namespace cardfile;
  StartFrame();
  StartObjects();

  std::unique_ptr<FloorCard> floor;
  std::unique_ptr<MessageCard> msg;
  std::unique_ptr<RoomCard> room;
  std::unique_ptr<FirstCard> firstcard;  // created and never used

  WriteLine("Creating new instances");
  New(floor);
  New(msg);
  New(room);
  New(firstcard);

  floor->CreateRoomFile();
  for (int r = 0; r < kRooms; ++r) {
    room->InputSelf();
    room->CreateMsgFile();
    floor->AddRoom(*room);
    for (int m = 0; m < kMessagesPerRoom; ++m) {
      msg->InputSelf();
      room->AddMessage(*msg);
    }
  }
  floor->ListRooms();
  // ExitProgram runs no destructor: the objects go first, so that nothing
  // the program made is left behind at its end.
  firstcard.reset();
  room.reset();
  msg.reset();
  floor.reset();
  ExitProgram(kExitNormal);
}
