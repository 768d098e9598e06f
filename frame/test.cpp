// The test driver: builds a floor of three rooms with three messages each
// from console input, then lists it.
#include <memory>

#include "cardfile/FirstCard.h"
#include "cards/FloorCard.h"
#include "cards/MsgCard.h"
#include "cards/RoomCard.h"
#include "frame/Console.h"
#include "frame/Objects.h"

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
  ExitProgram(kExitNormal);
}
